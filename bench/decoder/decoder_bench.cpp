// decoder-bench [benchmark flags] STREAM.lzma
//
// Output throughput of our decoder, liblzma and the LZMA SDK's LzmaDecode()
// on one stream, each decoding the whole stream in one call per iteration.
// The repetitions of the three are interleaved at random, so that a slow
// spell of this shared machine hits all of them alike; the medians are then
// printed as MB/s (10^6 bytes of output per second of CPU time) and ratios.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench/decoder/decoders.h"

namespace {

// Keeps the median throughput of each decoder as the runs are reported.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only for a terminal: the output is often kept in a file.
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) medians[run.run_name.function_name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

void run_decoder(benchmark::State& state, const bench::Decoder* decoder, const bench::Stream* stream,
                 std::vector<uint8_t>* out) {
  for (auto _ : state) {
    if (!decoder->decode(*stream, out->data())) {
      state.SkipWithError("decoding failed");
      break;
    }
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stream->out_size);
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that the same flags on the command line win.
  std::vector<char*> args = {argv[0]};
  char repetitions[] = "--benchmark_repetitions=7";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.end(), {repetitions, interleave, aggregates});
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (count != 2) {
    fprintf(stderr, "usage: decoder-bench [benchmark flags] STREAM.lzma\n");
    return 2;
  }

  bench::Stream stream;
  std::string why;
  if (!bench::load_stream(args[1], &stream, &why)) {
    fprintf(stderr, "decoder-bench: %s\n", why.c_str());
    return 1;
  }

  // Time only decoders that agree with liblzma, byte for byte.
  std::vector<uint8_t> reference(stream.out_size), out(stream.out_size);
  if (!bench::find_decoder("liblzma")->decode(stream, reference.data())) {
    fprintf(stderr, "decoder-bench: liblzma cannot decode %s\n", args[1]);
    return 1;
  }
  for (const bench::Decoder& d : bench::decoders()) {
    if (!d.decode(stream, out.data()) || out != reference) {
      fprintf(stderr, "decoder-bench: %s decodes %s differently from liblzma\n", d.name, args[1]);
      return 1;
    }
  }

  for (const bench::Decoder& d : bench::decoders())
    benchmark::RegisterBenchmark(d.name, run_decoder, &d, &stream, &out)->Unit(benchmark::kMillisecond);

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // The summary that bench/run.sh picks up.
  const auto& m = reporter.medians;
  if (m.count("ours") && m.count("liblzma") && m.count("LzmaDec")) {
    printf("median MB/s: ours %.1f, liblzma %.1f, LzmaDec %.1f\n", m.at("ours") / 1e6,
           m.at("liblzma") / 1e6, m.at("LzmaDec") / 1e6);
    printf("ratio ours/liblzma %.3f\n", m.at("ours") / m.at("liblzma"));
    printf("ratio ours/LzmaDec %.3f\n", m.at("ours") / m.at("LzmaDec"));
  }
  return 0;
}
