// The office command-line tool: `ploverkit <subcommand> [arguments]`.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// A run parses, copies and compresses parts of megabytes and then exits. Kept on the heap, a
// freed buffer serves the next one; glibc's default maps each large block afresh and unmaps it
// when freed, and on a virtual machine those page faults and unmaps cost more than the work. The
// DOM of a sheet of megabytes alone touches thousands of fresh pages, one fault each: the heap's
// address space is therefore taken once up front and marked for huge pages, so the same memory
// comes in a few faults (a one-cell edit of a 10,000-row sheet: 6,300 faults became about 600).
// None of it is resident until touched, and the heap is never given back before the exit.
void prepare_heap() {
  constexpr int kLargeBlock = 32 << 20;  // glibc's ceiling for the mapping threshold
  constexpr std::size_t kBlock = 16 << 20;
  constexpr int kBlocks = 16;  // 256 MiB of address space, the bound of a package's part data
  constexpr std::uintptr_t kHugePage = 2 << 20;
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kBlock * kBlocks * 2));
  void* blocks[kBlocks] = {};
  for (void*& b : blocks) b = std::malloc(kBlock);  // NOLINT: raw heap blocks, freed below
  for (void* b : blocks) {
    if (b == nullptr) continue;
    // Huge pages are whole aligned 2 MiB pages inside the block; the hint may be refused.
    const auto begin = (reinterpret_cast<std::uintptr_t>(b) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(b) + kBlock) & ~(kHugePage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  for (void* b : blocks) std::free(b);  // NOLINT
}

}  // namespace

int main(int argc, char** argv) {
  prepare_heap();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const tallow::ploverkit::CliOutput r = tallow::ploverkit::run_cli(args);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  return static_cast<int>(r.exit);
}
