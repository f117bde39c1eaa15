// Unicode simple (one code point to one code point) lower-casing and case folding, for comparing
// names and paths without regard to case. Multi-character mappings (ß to "ss") and the Turkic
// dotted/dotless I rules do not apply.
#pragma once

#include <string>
#include <string_view>

namespace velmor::unicase {

// The simple lowercase mapping of r, or r itself when it has none (also for values that are not
// code points).
char32_t SimpleLower(char32_t r);

// The canonical simple case folding of r (CaseFolding statuses C and S), or r itself: every member
// of a case class folds to the same code point, e.g. 'K', 'k' and U+212A KELVIN SIGN all to 'k'.
char32_t SimpleFold(char32_t r);

// s with each code point replaced by its simple lowercase mapping. Bytes that are not valid UTF-8
// are copied through unchanged, not replaced by U+FFFD.
std::string ToLower(std::string_view s);

// s with each code point replaced by its simple case folding; each byte that is not valid UTF-8
// becomes U+FFFD. Fold(a) == Fold(b) exactly when EqualFold(a, b), so it serves as a map key.
std::string Fold(std::string_view s);

// True when a and b are equal code point by code point under simple case folding. Each byte that is
// not valid UTF-8 reads as U+FFFD, so two different invalid bytes compare equal. Does not allocate.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace velmor::unicase
