/*
 * Compares edits field by field and tells whether they ask for anything. Equality is stricter than
 * emptiness: an absent Light and a default one both count as empty, yet they are unequal.
 */
#include "core/edit/edit_params.h"

#include "core/base/same_value.h"

namespace selvano {

bool LightEdit::IsNeutralTone() const {
    return Temperature == 0 && Tint == 0 && ExposureEv == 0 && Contrast == 0;
}

bool LightEdit::operator==(const LightEdit& o) const {
    return SameValue(Temperature, o.Temperature) && SameValue(Tint, o.Tint) &&
           SameValue(ExposureEv, o.ExposureEv) && SameValue(Contrast, o.Contrast) &&
           Look == o.Look && SameValue(Sharpen, o.Sharpen);
}

bool MaskStroke::operator==(const MaskStroke& o) const {
    return Add == o.Add && SameValue(Radius, o.Radius) && SameValue(Feather, o.Feather) &&
           Points == o.Points;
}

bool GuideEdit::operator==(const GuideEdit& o) const {
    return SameValue(CrownY, o.CrownY) && SameValue(ChinY, o.ChinY);
}

// SkinSmooth counts as an edit whenever it is set, even to 0, because it replaces the run's value.
// A GuideEdit with neither row set still counts as empty.
bool EditParams::IsEmpty() const {
    return (!Light || *Light == LightEdit{}) && (!Mask || Mask->empty()) && !SkinSmooth &&
           (!Spots || Spots->empty()) && (!Guides || (!Guides->CrownY && !Guides->ChinY));
}

bool EditParams::operator==(const EditParams& o) const {
    return Light == o.Light && Mask == o.Mask && SameValue(SkinSmooth, o.SkinSmooth) &&
           Spots == o.Spots && Guides == o.Guides;
}

}  // namespace selvano
