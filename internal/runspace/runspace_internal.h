// Steps shared between runspace's own files and its tests; no system types.
#pragma once

#include <string>
#include <string_view>

namespace velmor::runspace {

// The environment variable that names the user's profile directory: the name differs per system.
std::string_view ProfileEnvVar();

// s in double quotes, escaped so that any byte string prints as one readable line: \" and \\, the C
// escapes \a \b \f \n \r \t \v, and \xHH for each byte of another ASCII control, of a C1 control
// (U+0080-U+009F) and of a sequence that is not UTF-8. Other UTF-8 is kept as it is.
std::string Quote(std::string_view s);

}  // namespace velmor::runspace
