/*
 * Finds a target build's directory from its toolchain name, reads the link settings stored there,
 * and lists the object files of programs built with it. The Toolchain that read_toolchain returns
 * remembers its directory, so board_program_objects later looks inside the same build. Unusable
 * settings raise a kLink error and an unreadable object list a kInput one, so a caller can tell a
 * missing build from a bad input.
 */
#include "tools/imagelib/toolchain.h"

#include <fstream>
#include <map>
#include <sstream>

#include "tools/imagelib/error.h"

namespace imagelib {

std::string default_target_dir(std::string_view toolchain) {
  std::string dir;
  // dir stays empty for an unrecognized name and also when the macro is an empty string, so one
  // check below covers both.
  if (toolchain == "clang") dir = LOADER_TARGET_DIR_CLANG;
  if (toolchain == "gnu") dir = LOADER_TARGET_DIR_GNU;
  if (dir.empty())
    throw ImageError(ErrorKind::kLink, "unknown toolchain '" + std::string(toolchain) +
                                           "' or not built by this build tree: use clang or gnu "
                                           "(LOADER_TOOLCHAINS when configuring)");
  return dir;
}

Toolchain read_toolchain(const std::string& dir) {
  const std::string path = dir + "/link.cfg";
  std::ifstream in(path);
  if (!in)
    throw ImageError(ErrorKind::kLink,
                     "cannot read " + path + ": build the loader for the board first (cmake --build)");
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' splits the line: "flags=--defsym=a=1" gives the value "--defsym=a=1". A
    // repeated key keeps its last value.
    kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto need = [&](const char* key) {
    auto it = kv.find(key);
    if (it == kv.end() || it->second.empty())
      throw ImageError(ErrorKind::kLink, path + " has no '" + key + "': rebuild the target build");
    return it->second;
  };
  Toolchain tc;
  tc.name = need("toolchain");
  tc.linker = need("linker");
  // flags bypasses need(), so it may be absent or empty. It is split at whitespace without
  // quoting, so no single flag can contain a space.
  std::istringstream flags(kv["flags"]);
  for (std::string f; flags >> f;) tc.flags.push_back(f);
  tc.script = need("script");
  tc.archive = need("archive");
  tc.dir = dir;
  return tc;
}

Toolchain default_toolchain(std::string_view name) { return read_toolchain(default_target_dir(name)); }

std::vector<std::string> read_object_list(const std::string& objects_file) {
  std::ifstream in(objects_file);
  if (!in) throw ImageError(ErrorKind::kInput, "cannot read the object list " + objects_file);
  std::vector<std::string> objects;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) objects.push_back(line);
  return objects;
}

std::vector<std::string> board_program_objects(const Toolchain& tc, std::string_view folder,
                                               std::string_view name) {
  return read_object_list(tc.dir + "/" + std::string(folder) + "/" + std::string(name) + ".objects");
}

}  // namespace imagelib
