#pragma once
// A stand-in for LibreOffice (TALLOWMERE_SOFFICE) for one test: a shell script whose body runs
// with $out (the --outdir value) and $src (the file converted) set, and whose arguments are
// appended, one call per line, to a log the test reads.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/temp_files.h"

namespace tallow::testing {

struct FakeSoffice {
  base::TempDir dir = base::TempDir::create("fake-soffice-");
  std::filesystem::path program = dir.path() / "soffice";
  ScopedEnv use{"TALLOWMERE_SOFFICE", program.c_str()};
  ScopedEnv cache{"XDG_CACHE_HOME", (dir.path() / "cache").c_str()};

  explicit FakeSoffice(const std::string& body) {
    write_file(program, "#!/bin/sh\necho \"$@\" >> " + (dir.path() / "args").string() +
                            "\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=$2; shift; "
                            "done\nsrc=$1\n" + body + "\n");
    ::chmod(program.c_str(), 0755);
  }
  // Every call's arguments, one line each; empty before the first call.
  std::string args() const {
    const std::filesystem::path log = dir.path() / "args";
    return std::filesystem::exists(log) ? read_file(log) : std::string();
  }
};

// A body that writes "{stem}.pdf" holding "pdf of {name}" into the output folder.
inline const char* const kSofficeMakesPdf =
    R"(name=$(basename "$src"); printf "pdf of %s" "$name" > "$out/${name%.*}.pdf")";

}  // namespace tallow::testing
