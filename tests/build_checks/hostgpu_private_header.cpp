// Must not compile: hostgpu's engine header is private to hostgpu.
#include <hostgpu/detail/engine.hpp>
