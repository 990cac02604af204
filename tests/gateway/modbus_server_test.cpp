// The Modbus server's answers from the point store, seen by a libmodbus
// client: only good values are served, a stale or bad one turns the whole
// answer into exception 0x0B, and requests it cannot carry out whole are
// refused before anything reaches a controller.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <modbus/modbus.h>

#include "modbus_server.h"

using namespace kovgw;

namespace {

// A server on a loopback port with a store of five points and a writer over no pollers, reached by
// a libmodbus TCP client as unit 3.
struct Served : ::testing::Test {
    GatewayConfig config;
    std::unique_ptr<PointStore> store;
    std::vector<std::unique_ptr<Poller>> pollers; // none: no request here may reach a channel
    std::unique_ptr<Writer> writer;
    std::unique_ptr<ModbusServer> server;
    modbus_t *client = nullptr;

    // Points take store indices in the order added: w0 0, w1 1, f 2, fast 3, bit 4, which the
    // SetGood and SetBad calls below use.
    void AddPoint(const char *name, kovhost::Point p, std::optional<int> reg, std::optional<int> coil,
                  uint32_t intervalMs = 1000)
    {
        PointConfig pc;
        pc.name = name;
        pc.point = p;
        pc.reg = reg;
        pc.coil = coil;
        pc.intervalMs = intervalMs;
        config.points.push_back(pc);
    }

    void SetUp() override
    {
        config.id = "t";
        config.channels.resize(1);
        config.channels[0].line.timeoutMs = 10;
        config.modbus.enabled = true;
        config.modbus.listen = "127.0.0.1";
        // The client must use the same unit id; another one is answered with a gateway path
        // exception.
        config.modbus.unitId = 3;
        AddPoint("w0", kovhost::DirectPoint(5, 'N', kovhost::PackAddress(7, 0)), 0, {});
        AddPoint("w1", kovhost::DirectPoint(5, 'N', kovhost::PackAddress(7, 1)), 1, {});
        AddPoint("f", kovhost::DirectPoint(5, 'F', kovhost::PackAddress(8, 0)), 4, {});
        AddPoint("fast", kovhost::DirectPoint(5, 'N', kovhost::PackAddress(7, 9)), 9, {}, 200); // stale after 600 + 60 ms
        AddPoint("bit", kovhost::DirectPoint(5, 'B', kovhost::PackAddress(3, 0), 4), {}, 0);
        store = std::make_unique<PointStore>(config);
        writer = std::make_unique<Writer>(config, pollers);
        // A free port: the kernel picks one for a probe socket, then it is used.
        for (int port = 20000 + static_cast<int>(::getpid() % 20000), tries = 0; tries < 50; ++port, ++tries) {
            config.modbus.port = port;
            server = std::make_unique<ModbusServer>(config, *store, *writer);
            std::string error;
            if (server->Start(error))
                break;
            server.reset();
        }
        ASSERT_TRUE(server) << "no free port";
        client = modbus_new_tcp("127.0.0.1", config.modbus.port);
        ASSERT_NE(client, nullptr);
        modbus_set_slave(client, 3);
        ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
    }

    void TearDown() override
    {
        if (client) {
            modbus_close(client);
            modbus_free(client);
        }
        if (server)
            server->Stop();
    }

    // The exception of the last failed request (0 when it succeeded).
    static int Exception(int rc) { return rc >= 0 ? 0 : errno - MODBUS_ENOBASE; }
};

TEST_F(Served, OnlyGoodValuesAreServed)
{
    uint16_t regs[8] = {};
    EXPECT_EQ(Exception(modbus_read_registers(client, 0, 2, regs)), MODBUS_EXCEPTION_GATEWAY_TARGET)
        << "never read: bad";
    // Value's first field carries the word; only register 0 is good, so the two-register read
    // still fails.
    store->SetGood(0, kovhost::Value{0xFFFB, 0});
    EXPECT_EQ(Exception(modbus_read_registers(client, 0, 2, regs)), MODBUS_EXCEPTION_GATEWAY_TARGET)
        << "one bad value spoils the answer";
    store->SetGood(1, kovhost::Value{7, 0});
    ASSERT_EQ(modbus_read_registers(client, 0, 2, regs), 2);
    EXPECT_EQ(regs[0], 0xFFFB);
    EXPECT_EQ(regs[1], 7);
    store->SetBad(1, "no valid reply");
    EXPECT_EQ(Exception(modbus_read_registers(client, 1, 1, regs)), MODBUS_EXCEPTION_GATEWAY_TARGET)
        << "a failed read is never served with the last value";

    store->SetGood(3, kovhost::Value{9, 0});
    ASSERT_EQ(modbus_read_registers(client, 9, 1, regs), 1);
    // The sleep of 1000 ms passes the 660 ms after which fast, with its interval of 200 ms, counts
    // as stale.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(Exception(modbus_read_registers(client, 9, 1, regs)), MODBUS_EXCEPTION_GATEWAY_TARGET)
        << "a value not renewed in time is stale";

    kovhost::Value f;
    f.real = -12.5f; // 0xC1480000, high word first by default
    store->SetGood(2, f);
    // Registers 4 and 5 hold f with no float_word_order configured, so the high word comes first.
    ASSERT_EQ(modbus_read_registers(client, 4, 2, regs), 2);
    EXPECT_EQ(regs[0], 0xC148);
    EXPECT_EQ(regs[1], 0x0000);

    uint8_t bits[2] = {};
    store->SetGood(4, kovhost::Value{1, 0});
    ASSERT_EQ(modbus_read_bits(client, 0, 1, bits), 1);
    EXPECT_EQ(bits[0], 1);
}

TEST_F(Served, RequestsThatCannotBeCarriedOutAreRefused)
{
    // The first three points are made good so every refusal below comes from the mapping or the
    // request shape, not from value quality.
    for (size_t i = 0; i < 3; ++i)
        store->SetGood(i, kovhost::Value{1, 1.0f});
    uint16_t regs[130] = {};
    const uint16_t half[1] = {0x4000};
    struct Case {
        const char *what;
        int got;      // the exception, taken right after the call (errno)
        int exception;
    };
    // A braced initializer list evaluates its elements left to right, so each errno is read by
    // Exception before the next request is sent.
    const Case cases[] = {
        {"an unmapped register", Exception(modbus_read_registers(client, 2, 1, regs)), MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"a run into unmapped registers", Exception(modbus_read_registers(client, 0, 3, regs)),
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"a coil where a register is mapped", Exception(modbus_write_bit(client, 1, 1)), MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
        {"half a float", Exception(modbus_write_registers(client, 5, 1, half)), MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE},
        {"input registers where none are mapped", Exception(modbus_read_input_registers(client, 0, 1, regs)),
         MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS},
    };
    // Register 2 lies between w1 at 1 and f at 4; coil 1 is unmapped while register 1 is; writing
    // register 5 alone would change half of f.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.exception) << c.what;

    modbus_set_slave(client, 4);
    EXPECT_EQ(Exception(modbus_read_registers(client, 0, 1, regs)), MODBUS_EXCEPTION_GATEWAY_PATH)
        << "another unit id";
}

} // namespace
