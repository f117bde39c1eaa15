// The running process as the system sees it: its id, working directory, environment and standard
// streams, the threads it starts, and the failure dialogs it must not show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::process {

// The current process id.
[[nodiscard]] std::uint32_t CurrentId();

// The working directory in UTF-8; empty when it cannot be determined (on POSIX also when it is 4096
// bytes or longer).
[[nodiscard]] std::string WorkingDirectory();

// path made absolute as the system resolves it against the working directory (on Windows a rooted or
// drive-relative path against its drive's), and cleaned; an absolute path is only cleaned. Nothing is
// opened. None when path holds a NUL byte, is not UTF-8 on Windows, or the working directory is needed
// and cannot be determined.
[[nodiscard]] std::optional<std::string> AbsolutePath(std::string_view path);

// The value of the environment variable name in UTF-8; "" when it is unset or empty.
[[nodiscard]] std::string GetEnv(std::string_view name);

// Runs task on a detached thread; a refused thread (a process or memory limit) is a false, never a
// throw, and task is not run.
[[nodiscard]] bool StartThread(std::function<void()> task);

// Reads at most buf.size() bytes of standard input into buf and gives the count read; 0 means the input
// has ended, and a closed pipe reads as the end. Errors: "process: read standard input: <cause>".
[[nodiscard]] errors::Result<std::size_t> ReadStdin(std::span<char> buf);

// True when standard input is a character device (a console, a terminal, the null device); false
// when it cannot be queried.
[[nodiscard]] bool StdinIsTerminal();

// Makes stream write its bytes as given: the Windows C runtime's text mode would write "\r\n" for
// "\n". Does nothing elsewhere, or for a stream without a descriptor.
void WriteBinary(std::FILE* stream);

// Keeps the system and the C runtime from showing a dialog for a failure: a hook that waits for a
// click blocks the agent that started it. Nothing to do on POSIX.
void SilenceFailureDialogs();

}  // namespace velmor::process
