#include "platform/loader/loader.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace platform::loader {
namespace {

using Entry = const void* (*)(const char*);

struct Loaded {
    void* handle = nullptr;  // never closed: tables and threads of the library live as long as the process
    std::map<std::string, const void*, std::less<>> tables;
};

std::mutex g_mutex;
std::map<std::string, Loaded, std::less<>>& loaded() {
    static auto* modules = new std::map<std::string, Loaded, std::less<>>();
    return *modules;
}

common::Error failure(std::string_view module, const std::string& reason) {
    return common::Error{"Cannot load the " + std::string(module) + " module: " + reason};
}

}  // namespace

std::string module_file_name(std::string_view module) { return "kestrova-" + std::string(module) + ".so"; }

common::Result<const void*> module_table(std::string_view module, const char* table_id) {
    std::lock_guard lock(g_mutex);
    auto& modules = loaded();
    auto it = modules.find(module);
    if (it == modules.end()) {
        // The name without a folder: the dynamic loader looks in the
        // program's own library path (its RUNPATH), beside the build's
        // executables or in lib/kestrova of the installation.
        dlerror();
        void* handle = ::dlopen(module_file_name(module).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            return failure(module, why ? why : "unknown error");
        }
        it = modules.emplace(std::string(module), Loaded{handle, {}}).first;
    }
    auto& lib = it->second;
    if (const auto t = lib.tables.find(std::string_view(table_id)); t != lib.tables.end()) return t->second;
    auto entry = reinterpret_cast<Entry>(::dlsym(lib.handle, kEntryPoint));
    if (!entry) return failure(module, std::string("no entry point ") + kEntryPoint);
    const void* table = entry(table_id);
    if (!table) return failure(module, std::string("it was built with another table than ") + table_id);
    lib.tables.emplace(table_id, table);
    return table;
}

bool is_loaded(std::string_view module) {
    std::lock_guard lock(g_mutex);
    return loaded().count(module) > 0;
}

}  // namespace platform::loader
