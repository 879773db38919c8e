// What opening the port list costs now that it numbers new devices: the six entries' texts, each
// of which scans sysfs for USB serial devices, on this machine and on made-up machines with
// numbered devices plugged in, and unplugged.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ports/automatic_numbers.h"
#include "ports/description.h"
#include "test_support/usb_tree.h"

namespace {

using namespace tellvane::ports;

void describe_six(benchmark::State& state, const ScanRoots& roots)
{
    for (auto _ : state)
        for (int number = 1; number <= kNumberedPorts; ++number)
            benchmark::DoNotOptimize(port_description(number, roots));
    state.SetLabel("one opening of the list");
}

void BM_PortListOnThisMachine(benchmark::State& state)
{
    test_support::UsbTree scratch;  // only its empty port directory
    setenv("TELLVANE_PORTS_DIR", scratch.ports().c_str(), 1);
    describe_six(state, ScanRoots{});
}
BENCHMARK(BM_PortListOnThisMachine);

// range(0) devices plugged in, all numbered; range(1): 1 when they were unplugged again.
void BM_PortListWithNumberedDevices(benchmark::State& state)
{
    test_support::UsbTree machine;
    setenv("TELLVANE_PORTS_DIR", machine.ports().c_str(), 1);
    const int devices = static_cast<int>(state.range(0));
    for (int i = 0; i < devices; ++i)
        machine.plug("ttyACM" + std::to_string(i),
                     {.serial = "SER" + std::to_string(i), .port = "1-" + std::to_string(i + 1)});
    const ScanRoots roots{machine.dev(), machine.sys()};
    number_new_devices(machine.ports(), roots);
    if (state.range(1))
        for (int i = 0; i < devices; ++i)
            machine.unplug("ttyACM" + std::to_string(i));
    describe_six(state, roots);
}
BENCHMARK(BM_PortListWithNumberedDevices)->Args({1, 0})->Args({4, 0})->Args({6, 0})->Args({6, 1});

}  // namespace

BENCHMARK_MAIN();
