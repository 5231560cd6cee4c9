// Loads the plugin (argument 1, or the one built beside this program) with dlopen, calls its fill
// check and unloads it. Exits 0 when the fills agree, 77 when the GPU refused (no usable device),
// 1 otherwise.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : QORCU_PLUGIN_PATH;
    void* plugin = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::printf("loader: %s\n", dlerror());
        return 1;
    }
    using check_fn = int (*)(long long, std::uint64_t);
    const auto check = reinterpret_cast<check_fn>(dlsym(plugin, "qorcu_plugin_check"));
    if (check == nullptr) {
        std::printf("loader: %s\n", dlerror());
        return 1;
    }
    const long long n = 100003;
    const int result = check(n, 42);
    std::printf("loader: plugin's device fill of %lld floats %s\n", n,
                result == 1   ? "equals its host fill"
                : result == 0 ? "DIFFERS from its host fill"
                              : "refused by the GPU");
    if (dlclose(plugin) != 0) {
        std::printf("loader: %s\n", dlerror());
        return 1;
    }
    return result == 1 ? 0 : result == -1 ? 77 : 1;
}
