// Holds the sources to the module list that CMakeLists.txt writes at
// configure time (the rules are stated there): every quoted include of src/
// and of each test folder is checked against the dependencies its module or
// test program declares, and the declarations against the layers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Includes that break a rule today, left to the modules that own them.
/// Remove an entry once its include is gone: an entry nothing matches fails.
struct Exception {
    std::string file;    // from the source root
    std::string header;  // as written in the include
};
// Both fields must match an include exactly. One entry excuses that include from the dependency
// rule and from the public header rule alike. While the list is empty, excepted gives false
// throughout.
const std::vector<Exception> kExceptions = {};

/// Headers of GTK, GLib and WebKit, by their first path component.
const std::set<std::string> kToolkitHeaders = {"gtk",  "gdk",  "gdk-pixbuf", "glib", "glib.h",  "glib-object.h",
                                               "gio",  "webkit2", "jsc",     "JavaScriptCore", "libsoup"};

// Paths are turned back into names relative to this root by text alone, so each path that is
// scanned has to be built from it.
const fs::path kRoot = KESTROVA_SOURCE_DIR;

/// One line of the module list: a module, a test program or the test support.
struct Unit {
    // The first word of the line. "module" and "loaded" put the unit among the modules; any other
    // word puts it among the tests.
    std::string kind;
    std::string name;
    std::string dir;  // under src/ for modules, from the root for tests
    std::vector<std::string> parts;  // further folders of the same module, under src/
    std::string layer;
    // The dependencies the unit declares, by module name. The rules compare them in both
    // directions with what its sources include.
    std::vector<std::string> modules;
    std::vector<std::string> libs;
    std::string loaded_by;  // a loaded module: the module that loads it
};

// The module list in memory. Layers are ordered from lowest to highest, and their order alone
// decides which module may depend on which. Units are keyed by name, so a second line with the
// same name replaces the first.
struct Plan {
    std::vector<std::string> layers;
    std::set<std::string> toolkit_modules;
    std::set<std::string> toolkit_libs;
    std::map<std::string, Unit> modules;
    std::map<std::string, Unit> tests;  // the test programs and "support"

    // Gives the position of the layer in the list. With layers a, b and c, b gives 1, while an
    // unknown layer gives 3, the size of the list, and so ranks above all real ones. The first
    // test relies on that to detect a misspelt layer.
    int rank(const std::string& layer) const {
        return static_cast<int>(std::find(layers.begin(), layers.end(), layer) - layers.begin());
    }
    /// The module whose folder is exactly `dir` (under src/).
    const Unit* module_in(const std::string& dir) const {
        // Parent folders are not tried, so a file in an undeclared subfolder of a module belongs
        // to no module. The pointer returned points into the map and is valid only as long as this
        // Plan is.
        for (const auto& [name, unit] : modules)
            if (unit.dir == dir || std::find(unit.parts.begin(), unit.parts.end(), dir) != unit.parts.end())
                return &unit;
        return nullptr;
    }
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    // A lone "-" marks an empty column. It keeps the number of words on a line fixed, which
    // read_plan uses to recognise the line.
    if (text == "-") return out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty()) out.push_back(part);
    return out;
}

// Reads one unit or setting per line, split at white space. A list that can't be opened gives an
// empty plan, which the first test reports through its missing layers.
Plan read_plan() {
    Plan plan;
    std::ifstream in(KESTROVA_MODULE_LIST);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream words(line);
        std::string key;
        words >> key;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) rest.push_back(w);
        if (key == "layers") plan.layers = rest;
        else if (key == "toolkit_modules") plan.toolkit_modules = {rest.begin(), rest.end()};
        else if (key == "toolkit_libs") plan.toolkit_libs = {rest.begin(), rest.end()};
        else if (rest.size() == 5 || (key == "loaded" && rest.size() == 6)) {
            // The words after the key are name, folders, layer, modules and libraries, and a
            // loaded module adds its host. The first folder becomes dir and the others parts:
            // "x,y,z" gives dir x with parts y and z. A loaded line without a host is accepted
            // here and reported by the test for loaded modules.
            auto dirs = split(rest[1], ',');
            Unit unit{key, rest[0], dirs.empty() ? std::string() : dirs.front(),
                      dirs.empty() ? std::vector<std::string>() : std::vector<std::string>(dirs.begin() + 1, dirs.end()),
                      rest[2], split(rest[3], ','), split(rest[4], ','), rest.size() == 6 ? rest[5] : std::string()};
            (key == "module" || key == "loaded" ? plan.modules : plan.tests)[unit.name] = unit;
        } else {
            // A bad line counts as a failure but reading goes on, so all bad lines show up in one
            // run.
            ADD_FAILURE() << "unreadable line in the module list: " << line;
        }
    }
    return plan;
}

struct Include {
    std::string file;  // from the source root
    int line = 0;
    std::string header;
    bool angled = false;
};

bool is_source(const fs::path& path) {
    const auto ext = path.extension();
    return ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".c";
}

// Works on the text of the path without touching the disk, and always gives forward slashes, as
// the module list and the includes use them.
std::string from_root(const fs::path& path) { return path.lexically_relative(kRoot).generic_string(); }

/// The C and C++ files under a folder of the source root, sorted.
std::vector<fs::path> sources_under(const std::string& dir, bool recursive) {
    std::vector<fs::path> out;
    const auto base = kRoot / dir;
    // A missing folder gives an empty list instead of an exception, so callers can report it as a
    // folder without sources.
    if (!fs::is_directory(base)) return out;
    auto take = [&](const fs::directory_entry& e) {
        if (e.is_regular_file() && is_source(e.path())) out.push_back(e.path());
    };
    if (recursive) {
        for (const auto& e : fs::recursive_directory_iterator(base)) take(e);
    } else {
        for (const auto& e : fs::directory_iterator(base)) take(e);
    }
    // Directory iteration has no fixed order; sorting keeps the reports the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Include> includes_of(const fs::path& file) {
    // Captures the opening mark, which tells angled from quoted, and the header name. The # must
    // be the first thing on the line after white space, so an include behind // is ignored,
    // whereas one inside an #if block counts whatever the condition.
    static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::vector<Include> out;
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        if (std::regex_search(line, m, kInclude)) out.push_back({from_root(file), number, m[2], m[1] == "<"});
    }
    return out;
}

// "a/b/c.h" gives "a/b", and "c.h" gives the empty string, which matches only a module whose
// folder is src itself.
std::string folder_of(const std::string& header) {
    const auto slash = header.rfind('/');
    return slash == std::string::npos ? "" : header.substr(0, slash);
}

std::string where(const Include& inc) { return inc.file + ":" + std::to_string(inc.line) + " includes " + inc.header; }

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

/// Everything the rules find in src/, by rule, with the exceptions applied.
struct Findings {
    std::vector<std::string> undeclared_folders;
    std::vector<std::string> undeclared_includes;
    std::vector<std::string> unneeded_dependencies;
    std::vector<std::string> private_headers;
    std::vector<std::string> toolkit_headers;
    // Positions in kExceptions, so the last check on exceptions can tell which entries no longer
    // match.
    std::set<std::size_t> exceptions_used;
};

std::string joined(const std::vector<std::string>& lines) {
    // Each line starts with a line break, so the list begins below the text GoogleTest prints
    // before it.
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

class Layering : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the source tree is read a single time and the tests share
    // the result, which they only read. The plan comes first because analyse needs it.
    static void SetUpTestSuite() {
        s_plan = new Plan(read_plan());
        s_findings = new Findings(analyse(*s_plan));
    }
    static void TearDownTestSuite() {
        delete s_findings;
        delete s_plan;
    }

    static bool excepted(const Include& inc, Findings& f) {
        // Callers ask only after a rule is already broken, so an entry counts as used only while
        // it is needed. The first match ends the search; a duplicate entry would never be marked
        // and would fail as stale.
        for (std::size_t i = 0; i < kExceptions.size(); ++i) {
            if (kExceptions[i].file == inc.file && kExceptions[i].header == inc.header) {
                f.exceptions_used.insert(i);
                return true;
            }
        }
        return false;
    }

    // Walks the sources once and sorts what it finds by rule, so that each rule can fail in a test
    // of its own. What each module includes is collected on the way and compared at the end with
    // what it lists.
    static Findings analyse(const Plan& plan) {
        Findings f;
        std::map<std::string, std::set<std::string>> included;  // module -> modules it includes
        for (const auto& path : sources_under("src", true)) {
            // For a file in src/a/b this leaves "/a/b", and the next line drops the slash. A file
            // directly in src leaves an empty string, which finds the module whose folder column
            // is "-".
            const auto dir = from_root(path.parent_path()).substr(std::string("src").size());
            const Unit* own = plan.module_in(dir.empty() ? "" : dir.substr(1));
            if (!own) {
                f.undeclared_folders.push_back(from_root(path) + " is in no declared module's folder");
                continue;
            }
            const bool toolkit_allowed = plan.toolkit_modules.count(own->name) > 0;
            for (const auto& inc : includes_of(path)) {
                if (inc.angled) {
                    // Compares the part before the first slash: "gtk/gtk.h" gives "gtk". A header
                    // without a slash, such as "glib.h", is compared whole, which is why the set
                    // holds such names too.
                    if (!toolkit_allowed && kToolkitHeaders.count(inc.header.substr(0, inc.header.find('/'))))
                        f.toolkit_headers.push_back(where(inc) + ": only the toolkit modules see GTK and WebKit");
                    continue;
                }
                // Looks the folder up as written in the include, so quoted headers have to be
                // named from src and not relative to the including file.
                const Unit* target = plan.module_in(folder_of(inc.header));
                if (!target) {
                    f.undeclared_includes.push_back(where(inc) + ", which is in no module's folder");
                    continue;
                }
                // Any module may include common without listing it. Since such includes aren't
                // recorded either, a module that does list common is reported below as not needing
                // it.
                if (target == own || target->name == "common") continue;
                // Recorded before the checks, so a listed module counts as used whichever of its
                // headers is included.
                included[own->name].insert(target->name);
                const bool listed = contains(own->modules, target->name);
                if (!listed && !excepted(inc, f)) {
                    // Changes only the wording of the message, pointing out a call into a higher
                    // layer. The include is reported either way.
                    const bool up = plan.rank(target->layer) > plan.rank(own->layer);
                    f.undeclared_includes.push_back(
                        where(inc) + ": " + own->name + " does not list " + target->name +
                        (up ? " (" + target->layer + " sits above " + own->layer + ": the call runs back up)" : ""));
                }
                // The public header repeats the last part of the main folder: "a/b" gives
                // "a/b/b.h". Headers in the further folders of a module are never public.
                const auto public_header = target->dir + "/" + fs::path(target->dir).filename().string() + ".h";
                // A loaded module implements what its host declares for it.
                const bool own_host = own->loaded_by == target->name;
                // Only the domain layer hides its inner headers. An exception is looked up last,
                // so it isn't marked as used when another condition already allows the include.
                if (target->layer == "domain" && inc.header != public_header && !own_host && !excepted(inc, f))
                    f.private_headers.push_back(where(inc) + ": use " + public_header);
            }
        }
        // The reverse check: a dependency that no include uses must leave the list, or the list
        // would show links the code doesn't have.
        for (const auto& [name, unit] : plan.modules)
            for (const auto& dep : unit.modules)
                if (!included[name].count(dep))
                    f.unneeded_dependencies.push_back(name + " lists " + dep + " but includes none of its headers");
        return f;
    }

    static inline Plan* s_plan = nullptr;
    static inline Findings* s_findings = nullptr;
};

TEST_F(Layering, the_module_list_names_every_layer_and_module_folder) {
    // Stops here when the list can't be read, since without layers and modules the checks that
    // follow would have nothing to work on.
    ASSERT_FALSE(s_plan->layers.empty()) << "no module list at " << KESTROVA_MODULE_LIST;
    ASSERT_TRUE(s_plan->modules.count("common"));
    for (const auto& [name, unit] : s_plan->modules) {
        EXPECT_LT(s_plan->rank(unit.layer), static_cast<int>(s_plan->layers.size())) << name;
        // Looks at the folder itself and not below it, so a module whose sources all lie in
        // subfolders fails until those folders are declared.
        EXPECT_FALSE(sources_under("src/" + unit.dir, false).empty()) << name << ": no sources in src/" << unit.dir;
        for (const auto& part : unit.parts)
            EXPECT_FALSE(sources_under("src/" + part, false).empty()) << name << ": no sources in src/" << part;
    }
    EXPECT_TRUE(s_findings->undeclared_folders.empty()) << joined(s_findings->undeclared_folders);
}

// A folder inside another module's folder reads as part of it: only the
// module library that module loads may sit there, or the drawing of the
// folders shows arrows the module list does not have.
TEST_F(Layering, a_module_folder_sits_inside_another_only_when_that_one_loads_it) {
    std::vector<std::string> wrong;
    for (const auto& [name, unit] : s_plan->modules) {
        // Climbs towards src: for "a/b/c" it tries "a/b", then "a", and stops at the empty path. A
        // folder inside another folder of the same module is allowed.
        for (auto dir = fs::path(unit.dir).parent_path(); !dir.empty(); dir = dir.parent_path()) {
            const Unit* outer = s_plan->module_in(dir.generic_string());
            if (outer && outer->name != name && unit.loaded_by != outer->name)
                wrong.push_back(name + " (src/" + unit.dir + ") sits inside " + outer->name + " (src/" +
                                dir.generic_string() + ")");
        }
    }
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

TEST_F(Layering, modules_depend_on_their_own_layer_or_lower_ones_without_a_cycle) {
    std::vector<std::string> wrong;
    for (const auto& [name, unit] : s_plan->modules) {
        for (const auto& dep : unit.modules) {
            // A dependency on the same layer is allowed, as only a higher rank is refused. That
            // leaves room for cycles within a layer, which the search below looks for.
            const auto it = s_plan->modules.find(dep);
            if (it == s_plan->modules.end()) wrong.push_back(name + " lists " + dep + ", which is not a module");
            else if (s_plan->rank(it->second.layer) > s_plan->rank(unit.layer))
                wrong.push_back(name + " (" + unit.layer + ") lists " + dep + " (" + it->second.layer + ")");
        }
        for (const auto& lib : unit.libs)
            if (s_plan->toolkit_libs.count(lib) && !s_plan->toolkit_modules.count(name))
                wrong.push_back(name + " links " + lib + ", which only the toolkit modules may");
    }
    // Depth-first search; a module met again while it is still open closes a cycle.
    std::map<std::string, int> state;  // 1 open, 2 done
    std::function<void(const std::string&, std::vector<std::string>&)> visit = [&](const std::string& name,
                                                                                   std::vector<std::string>& path) {
        state[name] = 1;
        path.push_back(name);
        const auto it = s_plan->modules.find(name);
        // A dependency that is no module is treated as having none of its own; the loop above has
        // already reported it.
        for (const auto& dep : it == s_plan->modules.end() ? std::vector<std::string>{} : it->second.modules) {
            if (state[dep] == 1) {
                std::string cycle;
                // Takes the open path from where dep first stands: with path a, b, c and dep b,
                // the message reads "b -> c -> b", leaving out the a that merely leads there.
                for (auto p = std::find(path.begin(), path.end(), dep); p != path.end(); ++p) cycle += *p + " -> ";
                wrong.push_back("cycle: " + cycle + dep);
            } else if (state[dep] == 0) {
                visit(dep, path);
            }
        }
        path.pop_back();
        // Marking the module as done lets it be reached again by another route without being taken
        // for a cycle, and keeps it from being searched twice.
        state[name] = 2;
    };
    // Each module is tried as a start, because no single one need lead to all the others.
    for (const auto& [name, unit] : s_plan->modules) {
        std::vector<std::string> path;
        if (state[name] == 0) visit(name, path);
    }
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

TEST_F(Layering, loaded_modules_are_loaded_by_their_host_only_and_keep_their_libraries_to_themselves) {
    std::vector<std::string> wrong;
    std::set<std::string> loaded_libs;
    for (const auto& [name, unit] : s_plan->modules) {
        if (unit.kind != "loaded") continue;
        const auto host = s_plan->modules.find(unit.loaded_by);
        // A loaded module can't be the host of another one. It gets the same message as a host
        // that doesn't exist.
        if (host == s_plan->modules.end() || host->second.kind == "loaded")
            wrong.push_back(name + " is loaded by " + unit.loaded_by + ", which is not a module");
        else if (host->second.layer != unit.layer)
            wrong.push_back(name + " (" + unit.layer + ") is loaded by " + host->first + " (" + host->second.layer + ")");
        // Libraries are gathered from all loaded modules before the last loop compares them, so
        // the order of the modules doesn't matter. If an ordinary module links one of them too,
        // that module is the one reported.
        loaded_libs.insert(unit.libs.begin(), unit.libs.end());
    }
    // Nothing links a loaded module: its host opens it by name at run time.
    for (const auto* units : {&s_plan->modules, &s_plan->tests})
        for (const auto& [name, unit] : *units)
            for (const auto& dep : unit.modules) {
                const auto it = s_plan->modules.find(dep);
                if (it != s_plan->modules.end() && it->second.kind == "loaded")
                    wrong.push_back(name + " lists " + dep + ", a loaded module, which only its host loads");
            }
    // The programs start without the libraries a loaded module wraps.
    for (const auto& [name, unit] : s_plan->modules)
        if (unit.kind != "loaded")
            for (const auto& lib : unit.libs)
                if (loaded_libs.count(lib)) wrong.push_back(name + " links " + lib + ", which only a loaded module may");
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

TEST_F(Layering, includes_reach_only_the_modules_their_module_lists) {
    EXPECT_TRUE(s_findings->undeclared_includes.empty()) << joined(s_findings->undeclared_includes);
}

TEST_F(Layering, every_listed_module_is_included) {
    EXPECT_TRUE(s_findings->unneeded_dependencies.empty()) << joined(s_findings->unneeded_dependencies);
}

TEST_F(Layering, domain_modules_are_reached_through_their_public_header) {
    EXPECT_TRUE(s_findings->private_headers.empty()) << joined(s_findings->private_headers);
}

TEST_F(Layering, only_the_toolkit_modules_include_gtk_or_webkit) {
    EXPECT_TRUE(s_findings->toolkit_headers.empty()) << joined(s_findings->toolkit_headers);
}

TEST_F(Layering, every_exception_still_matches_an_include) {
    for (std::size_t i = 0; i < kExceptions.size(); ++i)
        EXPECT_TRUE(s_findings->exceptions_used.count(i))
            << kExceptions[i].file << " no longer includes " << kExceptions[i].header << ": remove its exception";
}

TEST_F(Layering, test_programs_include_what_they_link_and_link_what_they_include) {
    std::vector<std::string> wrong;
    std::set<std::string> declared;
    // The test support is checked along with the test programs, since the plan keeps both in the
    // same map.
    for (const auto& [name, unit] : s_plan->tests) {
        declared.insert(unit.dir);
        std::set<std::string> included;
        for (const auto& path : sources_under(unit.dir, false)) {
            for (const auto& inc : includes_of(path)) {
                if (inc.angled) continue;
                const auto folder = folder_of(inc.header);
                // A test and a module can have the same name. For a test named a, "a/x.h" is its
                // own header only if that file exists under tests; otherwise it is looked up as a
                // header of module a.
                if (folder == name && fs::exists(kRoot / "tests" / inc.header)) continue;  // its own headers
                const Unit* target = s_plan->module_in(folder);
                // "support" is recognised before any module is used, and an empty name means that
                // the folder belongs to no module.
                const std::string used = folder == "support" ? "support" : target ? target->name : "";
                if (used.empty()) wrong.push_back(where(inc) + ", which is in no module's folder");
                else if (used == "common") continue;
                else if (!contains(unit.modules, used)) wrong.push_back(where(inc) + ": test_" + name + " does not link " + used);
                // Includes of common never get here, so a test that lists common is reported below
                // as linking it without need.
                included.insert(used);
            }
        }
        for (const auto& dep : unit.modules)
            if (!included.count(dep)) wrong.push_back("test_" + name + " links " + dep + " but includes none of its headers");
    }
    // Finds test folders the module list doesn't know, whose sources would otherwise go unchecked.
    // Folders with no sources directly inside them, such as those that only hold data, are passed
    // over.
    for (const auto& e : fs::directory_iterator(kRoot / "tests")) {
        if (!e.is_directory() || declared.count(from_root(e.path()))) continue;
        if (!sources_under(from_root(e.path()), false).empty())
            wrong.push_back(from_root(e.path()) + " has no kestrova_test line in tests/CMakeLists.txt");
    }
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
}

}  // namespace
