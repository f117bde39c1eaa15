// The POSIX handles, each owned by a UniqueHandle.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>

#include "internal/platform/handle/handle.h"

namespace velmor::handle {

struct FdTraits {
  using Type = int;
  static Type Invalid() { return -1; }
  static bool Valid(Type fd) { return fd >= 0; }
  // Linux releases the descriptor even when close fails, so there is nothing to retry.
  static void Close(Type fd) { ::close(fd); }
};
using Fd = UniqueHandle<FdTraits>;

struct DirTraits {
  using Type = DIR*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type dir) { return dir != nullptr; }
  static void Close(Type dir) { ::closedir(dir); }
};
using DirStream = UniqueHandle<DirTraits>;

// Memory that a C library call allocated with malloc for the caller (realpath).
template <class T>
struct MallocTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type p) { return p != nullptr; }
  static void Close(Type p) { std::free(p); }
};
template <class T>
using Malloced = UniqueHandle<MallocTraits<T>>;

}  // namespace velmor::handle
