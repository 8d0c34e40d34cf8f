// Stores under Unicorn 2.0.1 (MIPS32 74Kf): a loop of 1 Mi word stores with
// no write hook, with hooks limited to two pages that the loop never
// touches (what the board's byte-exact check of partly writable pages
// adds), and with one hook on every store (for scale).
//
//   build/bench/emu/emu-store-bench
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kCode = 0x80060000, kBuffer = 0x80100000, kBufferEnd = 0x80500000;

std::vector<uint8_t> store_loop() {
  const std::vector<uint32_t> words = {
      0x3C0B8010,  // lui t3, 0x8010: the buffer
      0x3C0C8050,  // lui t4, 0x8050: its end
      0xAD6B0000,  // 1: sw t3, 0(t3)
      0xAD6B0004,  //    sw t3, 4(t3)
      0xAD6B0008,  //    sw t3, 8(t3)
      0xAD6B000C,  //    sw t3, 12(t3)
      0x256B0010,  //    addiu t3, t3, 16
      0x156CFFFA,  //    bne t3, t4, 1b
      0x00000000,  //     nop
      0x1000FFFF,  // the end: b .
      0x00000000,
  };
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(w >> s));
  return bytes;
}

void hook_write(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* count) { ++*static_cast<uint64_t*>(count); }

void run(benchmark::State& state, int hooks) {
  const std::vector<uint8_t> code = store_loop();
  uint64_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc) != UC_ERR_OK) std::abort();
    uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_74KF);
    uc_mem_map(uc, 0x80000000, 16u << 20, UC_PROT_ALL);
    uc_mem_write(uc, kCode, code.data(), code.size());
    uc_hook h;
    if (hooks == 1) {
      uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&hook_write), &writes, 0x80F00000, 0x80F00FFF);
      uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&hook_write), &writes, 0xA0F00000, 0xA0F00FFF);
    } else if (hooks == 2) {
      uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&hook_write), &writes, 1, 0);
    }
    state.ResumeTiming();
    if (uc_emu_start(uc, kCode, kCode + 36, 0, 0) != UC_ERR_OK) std::abort();
    state.PauseTiming();
    uc_close(uc);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * ((kBufferEnd - kBuffer) / 4));
  state.counters["hooked_writes"] = double(writes) / double(state.iterations());
}

void BM_StoresNoHook(benchmark::State& state) { run(state, 0); }
void BM_StoresHooksOnTwoOtherPages(benchmark::State& state) { run(state, 1); }
void BM_StoresHookOnEveryStore(benchmark::State& state) { run(state, 2); }

BENCHMARK(BM_StoresNoHook)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StoresHooksOnTwoOtherPages)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_StoresHookOnEveryStore)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
