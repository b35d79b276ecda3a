/*
 * Turns the JSON text embedded in the program into a manifest and finds entries by a linear scan.
 */
#include "core/models/model_manifest.h"

#include "core/base/errors.h"

namespace selvano {

std::optional<std::string_view> ModelsResource(std::string_view name);

ModelManifest ModelManifest::LoadEmbedded() {
    std::optional<std::string_view> text = ModelsResource("Selvano.Core.Models.models.json");
    // Empty text counts as missing, so the parser is not handed it.
    if (!text || text->empty()) throw InvalidOperationError("models.json gömülü değil");
    std::optional<ModelManifest> manifest = CoreJson::Read<ModelManifest>(*text);
    if (!manifest) throw InvalidDataError("models.json boş");
    // Moving out of the optional avoids copying the whole entry vector.
    return std::move(*manifest);
}

const ModelEntry& ModelManifest::Get(std::string_view id) const {
    for (const ModelEntry& e : Models)
        if (e.Id == id) return e;
    throw KeyNotFoundError("model yok: " + std::string(id));
}

}  // namespace selvano
