#include "platform/loader/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

// The folders the dynamic loader searches for the program's own libraries
// (LD_LIBRARY_PATH, its RUNPATH with $ORIGIN expanded, the system's), as it
// reports them. Only absolute ones count: an empty entry (a RUNPATH that
// ends in ":") would mean the current folder.
std::vector<std::string> library_folders() {
    std::vector<std::string> out;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    if (!self) return out;
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        auto storage = std::make_unique<std::max_align_t[]>(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.get());
        *info = size;
        if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                const char* name = info->dls_serpath[i].dls_name;
                if (name && name[0] == '/') out.emplace_back(name);
            }
    }
    ::dlclose(self);
    return out;
}

// Opens the module library from the first folder of the program's library
// path that holds it. The folder is found here rather than by dlopen with a
// bare name, because dlopen searches the RUNPATH of its caller, and under
// the sanitizers the caller is their runtime, not the program.
void* open_module(const std::string& file, std::string& why) {
    for (const auto& folder : library_folders()) {
        const auto path = folder + "/" + file;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;
        dlerror();
        if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        const char* error = dlerror();
        why = error ? error : "unknown error";
        return nullptr;
    }
    why = file + ": not found on the program's library path";
    return nullptr;
}

}  // namespace

std::string module_file_name(std::string_view module) { return "kestrova-" + std::string(module) + ".so"; }

common::Result<const void*> module_table(std::string_view module, const char* table_id) {
    std::lock_guard lock(g_mutex);
    auto& modules = loaded();
    auto it = modules.find(module);
    if (it == modules.end()) {
        // On the program's own library path: beside the build's
        // executables, or in lib/kestrova of the installation.
        std::string why;
        void* handle = open_module(module_file_name(module), why);
        if (!handle) return failure(module, why);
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
