// How much a reading of a legacy name looks like something its author wrote: the evidence the
// name-encoding guess weighs, one code page at a time.
#pragma once

#include <string_view>

#include "model.h"

namespace vellox {

// The plausibility of `text`, the reading of the raw bytes `raw` in code page `page`. About one
// point per well-placed byte, negative for what writers do not put in names (box drawing,
// controls, case flipping inside a word, undecodable bytes).
double name_evidence(std::string_view raw, std::string_view text, Charset page);

}  // namespace vellox
