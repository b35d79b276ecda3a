#pragma once

#include "core/print/photo_size.h"
#include "core/specs/photo_spec.h"

namespace selvano {

struct SpecPhotoSize {
    // The specification's id, Turkish name and millimetre size.
    static PhotoSize From(const PhotoSpec& spec) { return {spec.Id, spec.NameTr(), spec.Size.W, spec.Size.H}; }
};

}  // namespace selvano
