// Objects that are never destroyed: the unload routine runs among the exit handlers, after
// ordinary statics may already be gone, and still finds these. Their storage is static, so
// an object emptied at unload leaves nothing behind when the library is unloaded.
#pragma once

#include <new>

namespace volmik::platform {

// One object of type T per Tag, made at the first call.
template <class Tag, class T>
T& lasting() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T();
  return *object;
}

}  // namespace volmik::platform
