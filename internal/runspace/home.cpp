/*
 * Finds the velmor home from the environment, checks a home, and quotes text for error messages.
 * Home prefers the override variable and otherwise builds a path under the user's profile; it does
 * not check the result, which is left to ValidateHome. Quote and ValidateHome both walk the text
 * by decoded code point, advance by the bytes each one took, and share one test for control
 * characters.
 */
#include "internal/filepath/filepath.h"
#include "internal/platform/process/process.h"
#include "internal/runspace/runspace.h"
#include "internal/runspace/runspace_internal.h"
#include "internal/utf8/utf8.h"

namespace velmor::runspace {

namespace {

constexpr std::string_view kHomeEnvVar = "VELMOR_HOME";
constexpr std::string_view kHomeDirName = ".velmor";

constexpr char kLowerHex[] = "0123456789abcdef";
// The letters of the C escapes of \a (7) to \r (13), in code order.
constexpr char kCEscapeLetters[] = "abtnvfr";

// Takes a code point, not a byte: the bytes C2 85 decode to U+0085 and count as a control, while a
// lone byte 85 does not decode and is none.
bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

// Byte by byte, so each \xHH stands for exactly one byte of the input.
void AppendHexBytes(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    // A plain char may be negative, and its shifted value would then index outside the table.
    const auto b = static_cast<unsigned char>(c);
    out.append("\\x");
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0xF]);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::Decode(s.substr(i));
    const std::string_view bytes = s.substr(i, d.size);
    i += d.size;
    if (d.rune == '"' || d.rune == '\\') {
      out.push_back('\\');
      out.append(bytes);
    } else if (d.rune >= '\a' && d.rune <= '\r') {
      out.push_back('\\');
      // The offset from \a picks the letter: \n is 10, and 10 - 7 = 3 selects 'n'.
      out.push_back(kCEscapeLetters[d.rune - '\a']);
    } else if (IsControl(d.rune) || (d.size == 1 && d.rune == utf8::kRuneError)) {
      // The size separates a failed decode from a real U+FFFD, which gives the same rune but takes
      // three bytes and is kept.
      AppendHexBytes(out, bytes);
    } else {
      out.append(bytes);
    }
  }
  out.push_back('"');
  return out;
}

std::string_view ProfileEnvVar() { return filepath::NativeOs() == filepath::Os::kWindows ? "USERPROFILE" : "HOME"; }

std::string Home() {
  std::string home = process::GetEnv(kHomeEnvVar);
  if (!home.empty()) return home;
  return DefaultHome();
}

std::string UserProfileDir() { return process::GetEnv(ProfileEnvVar()); }

std::string DefaultHome() {
  const std::string profile = UserProfileDir();
  if (profile.empty()) return {};
  return filepath::Join(profile, kHomeDirName);
}

errors::Status ValidateHome(std::string_view home) {
  // DefaultHome gives "" when no profile is known, and that passes here; Layout::Create refuses
  // it.
  if (home.empty()) return {};
  if (!filepath::IsAbs(home)) {
    return errors::Fail("velmor home " + Quote(home) + " must be an absolute path");
  }
  for (std::size_t i = 0; i < home.size();) {
    // A byte that does not decode reads as U+FFFD, which is no control character.
    const utf8::Decoded d = utf8::Decode(home.substr(i));
    if (IsControl(d.rune)) {
      return errors::Fail("velmor home " + Quote(home) + " must not contain control characters (found at byte " +
                          std::to_string(i) + ")");
    }
    i += d.size;
  }
  return {};
}

}  // namespace velmor::runspace
