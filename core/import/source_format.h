#pragma once

namespace selvano {

// The kind of a source file, told by its extension. The numbers are stored
// and compared (the resolution gate's raw advice covers 0 to 2).
enum class SourceFormat { Jpeg = 0, Png = 1, Heic = 2, Raw = 3, Other = 4 };

}  // namespace selvano
