/*
 * Applies the edits to the base once, then composes and checks each specification from that one
 * edited master. The recipe is completed before the loop because every compliance check reads it,
 * and the edited parts are moved into the result only after the loop and the preview have used
 * them.
 */
#include "app/services/edit_render.h"

#include <chrono>

#include "app/services/bitmaps.h"
#include "core/compose/compliance.h"
#include "core/compose/composer.h"
#include "core/edit/master_editor.h"

namespace selvano {

std::array<float, 3> EditRender::BackgroundOf(const PhotoSpec* spec) {
    // White covers four cases: no specification, no background rule, no colour list and an empty
    // list.
    if (spec && spec->Background && spec->Background->Colors && !spec->Background->Colors->empty())
        return Composer::ParseHex(spec->Background->Colors->front());
    return Composer::ParseHex("#FFFFFF");
}

Bitmap EditRender::PreviewOf(const MasterImage& master, std::array<float, 3> background) {
    // A longer side of 3500 px gets factor 4, since 3500 / 3 = 1166 is still above 1000, and comes
    // out at 875.
    return Bitmaps::FromMaster(master.Rgb(), std::span<const float>(master.Alpha().data(), master.Alpha().size()), 1000, background).Image;
}

EditRenderResult EditRender::Render(const EditRenderInput& input, const SpecDb& specs) {
    const auto start = std::chrono::steady_clock::now();
    EditRenderResult out;
    EditResult edited = MasterEditor::Render(*input.Base, input.Edit, input.Biometric);

    out.Recipe = input.Recipe;
    out.Recipe.Geometry = edited.Geometry;
    RetouchInfo retouch;
    retouch.Params = edited.Retouch;
    retouch.BiometricSafe = edited.Retouch.IsBiometricSafe(retouch.Reasons);
    out.Recipe.Retouch = std::move(retouch);
    // Empty edits also clear the edits copied in with the input recipe.
    out.Recipe.Edits = input.Edit.IsEmpty() ? std::nullopt : std::optional<EditParams>(input.Edit);

    const PhotoSpec* first = nullptr;
    for (const std::string& id : input.SpecIds) {
        const PhotoSpec& spec = specs.Get(id);
        if (!first) first = &spec;
        ComposeResult composed = Composer::Compose(edited.Master, edited.Geometry, spec);
        out.Reports[id] = Compliance::Evaluate(spec, specs.DisplayId(id), input.Analysis, out.Recipe, composed);
        // Moved out last, as the check above still needs the composed image.
        out.Photos[id] = std::move(composed.Image);
    }
    // Taken before the preview is made, so Ms covers only editing, composing and checking.
    out.Ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out.Preview = PreviewOf(edited.Master, BackgroundOf(first));
    out.Geometry = std::move(edited.Geometry);
    out.Notes = std::move(edited.Notes);
    out.Master = std::move(edited.Master);
    return out;
}

}  // namespace selvano
