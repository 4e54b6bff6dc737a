// main() of the in-process benchmarks: memory handled as korvanta-mcp's
// main handles it, so that the figures show the work rather than the first
// touch of freshly mapped pages.
#include <benchmark/benchmark.h>

#include "shared/memory/keep_freed_memory.h"

int main(int argc, char** argv) {
  kmcp::memory::KeepFreedMemory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
