// lv2-ttl-generator MODULE
//
// Loads an LV2 module built on the WPK framework and asks it to describe
// itself: lv2_generate_ttl(base name) writes "manifest.ttl" and
// "<base name>.ttl" into the current working directory.  The base name is the
// module's file name without directory and without ".so".  Run it from inside
// the bundle folder.

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using GenerateTtlFunction = void (*)(const char* baseName);

std::string moduleBaseName(const char* modulePath)
{
    const char* slash = std::strrchr(modulePath, '/');
    std::string name = slash != nullptr ? slash + 1 : modulePath;
    const std::string extension = ".so";
    if (name.size() > extension.size()
        && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    return name;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE.so\n", argc > 0 ? argv[0] : "lv2-ttl-generator");
        return 2;
    }

    const char* modulePath = argv[1];
    // dlopen searches the library path for a name without '/': make a bare
    // file name refer to the current directory instead.
    const std::string openPath
        = std::strchr(modulePath, '/') != nullptr ? std::string(modulePath) : "./" + std::string(modulePath);

    void* module = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "error: cannot load %s: %s\n", modulePath, dlerror());
        return 1;
    }

    const auto generateTtl = reinterpret_cast<GenerateTtlFunction>(dlsym(module, "lv2_generate_ttl"));
    if (generateTtl == nullptr) {
        std::fprintf(stderr, "error: %s does not export lv2_generate_ttl\n", modulePath);
        dlclose(module);
        return 1;
    }

    generateTtl(moduleBaseName(modulePath).c_str());

    dlclose(module);
    return 0;
}
