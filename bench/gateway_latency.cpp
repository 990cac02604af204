// Modbus request latency of a running kovlyn-gateway, served from its cache:
// N reads of COUNT holding registers from START over one connection, then
// the mean and percentiles. Figures, not a test.
//   gateway_latency HOST PORT START COUNT N
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <modbus/modbus.h>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: gateway_latency HOST PORT START COUNT N\n");
        return 64;
    }
    const int start = std::atoi(argv[3]), count = std::atoi(argv[4]), n = std::atoi(argv[5]);
    modbus_t *ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    if (!ctx || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "gateway_latency: cannot connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, 1);
    std::vector<double> us;
    std::vector<uint16_t> regs(static_cast<size_t>(count));
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (modbus_read_registers(ctx, start, count, regs.data()) != count)
            ++failed;
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us)
        sum += u;
    std::printf("%d reads of %d registers: mean %.0f us, p50 %.0f us, p99 %.0f us, max %.0f us, %d failed\n", n, count,
                sum / n, us[us.size() / 2], us[us.size() * 99 / 100], us.back(), failed);
    modbus_close(ctx);
    modbus_free(ctx);
    return failed ? 1 : 0;
}
