#pragma once
// Parts of the program that are loaded when first needed. The libraries of
// HTTP (libcurl), of the system keyring (libsecret) and of PDF writing
// (qpdf) bring long chains of dependencies that the dynamic loader would
// otherwise bind at every start, although most runs of "--mcp" and
// "--self-test" never use them. Each such part is a module library,
// "kestrova-{name}.so", found on the program's library path (beside the
// build's executables, or in lib/kestrova of the installation), with one C
// entry point that hands out the module's table of functions.

#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::loader {

/// The C entry point every module library exports:
///   extern "C" const void* kestrova_module_table(const char* table_id);
/// It answers its table when `table_id` names the table it was built with,
/// else null, so that a library left over from another build is refused
/// rather than called with the wrong layout.
inline constexpr const char* kEntryPoint = "kestrova_module_table";

/// The file name of a module library.
std::string module_file_name(std::string_view module);

/// The table of the module library `module` for `table_id`. The library is
/// loaded once and stays loaded; later calls answer the same table. Errors:
/// "Cannot load the {module} module: {reason}".
common::Result<const void*> module_table(std::string_view module, const char* table_id);

/// `module_table` for a table type that names itself in `Table::kTableId`.
template <class Table>
common::Result<const Table*> load(std::string_view module) {
    auto table = module_table(module, Table::kTableId);
    if (!table) return table.release_error();
    return static_cast<const Table*>(*table);
}

/// True once the module library has been loaded by this process.
bool is_loaded(std::string_view module);

}  // namespace platform::loader

/// Marks the entry point of a module library as exported.
#define KESTROVA_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
