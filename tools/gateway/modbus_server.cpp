/*
 * Serves Modbus TCP through libmodbus. Start opens the listening socket and runs AcceptLoop on its
 * own thread, which admits up to maxClients connections and gives each one a Serve thread. Serve
 * receives frames and hands each to Handle, which checks the unit id and request shape, answers
 * reads from the point store through the register map, and turns writes into Writer calls whose
 * outcome decides the reply. Every reply is built from a temporary libmodbus mapping that covers
 * only the requested range. The client fds, client threads, finished ids and per-address counters
 * are shared under lock_.
 */
#include "modbus_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <modbus/modbus.h>

#include "log.h"

namespace kovgw {

namespace {

// Lets a Mapping free its libmodbus mapping through modbus_mapping_free when it leaves scope, so
// every early return in Handle releases it.
struct MappingDeleter {
    void operator()(modbus_mapping_t *m) const { modbus_mapping_free(m); }
};
using Mapping = std::unique_ptr<modbus_mapping_t, MappingDeleter>;

// A mapping that covers `count` entries from `address` in one table only.
Mapping MappingFor(ModbusTable table, int address, int count)
{
    // Only the requested table gets entries and the other three get zero. Example:
    // kHoldingRegisters, address 100, count 4 gives n = {0, 0, 4, 0}, a mapping whose registers
    // 100 to 103 exist, so modbus_reply answers exactly that range.
    const int n[4] = {table == kCoils ? count : 0, table == kDiscreteInputs ? count : 0,
                      table == kHoldingRegisters ? count : 0, table == kInputRegisters ? count : 0};
    // All four start addresses are the request's address, so index 0 of each tab_ array stands for
    // that address. The result is null when libmodbus cannot allocate it, and callers turn that
    // into a server-failure exception.
    return Mapping(modbus_mapping_new_start_address(address, n[0], address, n[1], address, n[2], address, n[3]));
}

// The client's address without its port.
std::string PeerAddress(int fd)
{
    // sockaddr_storage is large enough for either an IPv4 or an IPv6 peer. The text returned keys
    // clients_, so repeated connections from one host share its counters.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return "?";
    // Stays "?" for families other than IPv4 and IPv6.
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&addr)->sin_addr, host, sizeof host);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_addr, host, sizeof host);
    return host;
}

} // namespace

ModbusServer::ModbusServer(const GatewayConfig &config, PointStore &store, Writer &writer)
    : config_(config), store_(store), writer_(writer), map_(config)
{
}

// Stopping here joins every thread before the object goes, because each thread uses this object
// and the config, store and writer it refers to.
ModbusServer::~ModbusServer() { Stop(); }

bool ModbusServer::Start(std::string &error)
{
    // This context only creates the listening socket.
    modbus_t *ctx = modbus_new_tcp(config_.modbus.listen.c_str(), config_.modbus.port);
    if (!ctx) {
        error = fmt::format("Modbus: cannot use listen address {}: {}", config_.modbus.listen, modbus_strerror(errno));
        return false;
    }
    // maxClients is passed as the listen backlog. The limit on open connections is enforced
    // separately in AcceptLoop.
    listenFd_ = modbus_tcp_listen(ctx, config_.modbus.maxClients);
    // errno is saved before modbus_free can change it.
    const int listenErrno = errno;
    modbus_free(ctx); // the socket stays open; only the context goes
    if (listenFd_ < 0) {
        error = fmt::format("Modbus: cannot listen on {}:{}: {}", config_.modbus.listen, config_.modbus.port,
                            modbus_strerror(listenErrno));
        return false;
    }
    Log(Level::Info, "Modbus TCP: listening on {}:{}, unit id {}", config_.modbus.listen, config_.modbus.port,
        config_.modbus.unitId);
    // Started only once listenFd_ is valid, because AcceptLoop reads it without the lock.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void ModbusServer::Stop()
{
    // exchange makes Stop run only once, so the destructor's call after an explicit Stop returns
    // at once.
    if (stop_.exchange(true))
        return;
    // The accept thread is joined before the socket is closed. Its poll wakes at least every 200
    // ms and sees stop_, so accept never uses a closed descriptor.
    if (acceptThread_.joinable())
        acceptThread_.join();
    if (listenFd_ >= 0)
        close(listenFd_);
    listenFd_ = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd : clientFds_)
            shutdown(fd, SHUT_RDWR); // ends each client's modbus_receive
        // The threads are moved out under the lock and joined outside it, because each Serve
        // thread takes lock_ as it ends and could not finish while this thread held it.
        threads.swap(clientThreads_);
    }
    for (std::thread &t : threads)
        t.join();
}

// Copies the counters of every address ever seen, including addresses with no open connection.
std::vector<ClientCounters> ModbusServer::Counters() const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<ClientCounters> all;
    for (const auto &[address, c] : clients_)
        all.push_back(c);
    return all;
}

void ModbusServer::AcceptLoop()
{
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 200 ms timeout bounds how long Stop waits for this loop. Timeouts and poll errors
        // simply go round again.
        if (poll(&p, 1, 200) <= 0)
            continue;
        // SOCK_CLOEXEC keeps client sockets out of any child process.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> hold(lock_);
        // Over the limit, the connection is accepted and closed at once, so the client sees the
        // close instead of waiting in the backlog.
        if (static_cast<int>(clientFds_.size()) >= config_.modbus.maxClients) {
            Log(Level::Warning, "Modbus TCP: client {} refused: {} clients already connected", PeerAddress(fd),
                clientFds_.size());
            close(fd);
            continue;
        }
        clientFds_.insert(fd);
        const std::string address = PeerAddress(fd);
        // operator[] creates the entry on an address's first connection, and its totals stay
        // across later connections.
        ClientCounters &c = clients_[address];
        c.address = address;
        ++c.connected;
        ++c.connections;
        Log(Level::Debug, "Modbus TCP: client {} connected", address);
        // Threads of clients gone are joined as new ones come.
        for (auto it = finished_.begin(); it != finished_.end(); it = finished_.erase(it))
            for (auto t = clientThreads_.begin(); t != clientThreads_.end(); ++t)
                if (t->get_id() == *it) {
                    // Serve pushes its id as its last locked step, so this join only waits for
                    // that thread to return.
                    t->join();
                    clientThreads_.erase(t);
                    break;
                }
        // fd and address are captured by value because the thread outlives this loop iteration.
        clientThreads_.emplace_back([this, fd, address] { Serve(fd, address); });
    }
}

void ModbusServer::Serve(int fd, std::string address)
{
    modbus_t *ctx = modbus_new_tcp("127.0.0.1", config_.modbus.port); // the address is not used: the socket is given
    if (ctx) {
        // The context works on the accepted socket. modbus_free does not close it, so fd is closed
        // below.
        modbus_set_socket(ctx, fd);
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            const int length = modbus_receive(ctx, query);
            if (length < 0)
                break; // closed by the client, or by Stop
            // A length of 0 carries no request and is skipped.
            if (length > 0)
                Handle(ctx, query, length, address);
        }
        modbus_free(ctx);
    }
    // The fd, the counters and finished_ change together under the lock, and the recorded thread
    // id lets AcceptLoop join this thread later.
    std::lock_guard<std::mutex> hold(lock_);
    clientFds_.erase(fd);
    close(fd);
    --clients_[address].connected;
    finished_.push_back(std::this_thread::get_id());
    Log(Level::Debug, "Modbus TCP: client {} disconnected", address);
}

void ModbusServer::Handle(void *context, const uint8_t *query, int length, const std::string &client)
{
    modbus_t *ctx = static_cast<modbus_t *>(context);
    // For TCP the header is 7 bytes and its last byte is the unit id. Example: with off 7,
    // query[6] is the unit, query[7] the function, and u16(1) reads bytes 8 and 9 as a big-endian
    // address.
    const int off = modbus_get_header_length(ctx);
    const int unit = query[off - 1];
    const int function = query[off];
    auto u16 = [&](int i) { return (query[off + i] << 8) | query[off + i + 1]; };
    // Every reply, normal or exception, counts as one request, and exceptions are also counted on
    // their own.
    auto fail = [&](unsigned code) {
        modbus_reply_exception(ctx, query, code);
        std::lock_guard<std::mutex> hold(lock_);
        ++clients_[client].requests;
        ++clients_[client].exceptions;
    };
    auto ok = [&](modbus_mapping_t *m) {
        modbus_reply(ctx, query, length, m);
        std::lock_guard<std::mutex> hold(lock_);
        ++clients_[client].requests;
    };
    // 0xFF is the unit id of a device addressed directly over TCP (many clients send it).
    if (unit != config_.modbus.unitId && unit != 0xFF)
        return fail(MODBUS_EXCEPTION_GATEWAY_PATH);
    // Every function handled below needs a function code, an address and a second 16-bit field,
    // which is off + 5 bytes.
    if (length < off + 5)
        return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    const int address = u16(1);

    if (function >= 1 && function <= 4) {
        const auto table = static_cast<ModbusTable>(function - 1);
        const int count = u16(3);
        const bool bits = function <= 2;
        // 2000 bits and 125 registers are the protocol's read maxima. address + count above 65536
        // would run past the last address, 65535.
        if (count < 1 || count > (bits ? 2000 : 125) || address + count > 65536)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        Mapping m = MappingFor(table, address, count);
        if (!m)
            return fail(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
        for (int i = 0; i < count; ++i) {
            const MapSlot slot = map_.At(table, address + i);
            // One unmapped address fails the whole read.
            if (slot.point < 0)
                return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
            kovhost::Sample s;
            // Never a stale number presented as good.
            if (store_.Read(static_cast<size_t>(slot.point), s) != kovhost::Quality::Good)
                return fail(MODBUS_EXCEPTION_GATEWAY_TARGET);
            // slot.part picks which of a float's two words is returned. For the bit tables the
            // word is narrowed to a byte.
            const uint16_t w = map_.Word(config_.points[static_cast<size_t>(slot.point)], s.value, slot.part);
            switch (table) {
            case kCoils: m->tab_bits[i] = static_cast<uint8_t>(w); break;
            case kDiscreteInputs: m->tab_input_bits[i] = static_cast<uint8_t>(w); break;
            case kHoldingRegisters: m->tab_registers[i] = w; break;
            default: m->tab_input_registers[i] = w; break;
            }
        }
        return ok(m.get());
    }

    // Writes: the words or bits the request carries, by address.
    const bool bits = function == 5 || function == 15;
    std::vector<uint16_t> data;
    // Functions 5 and 6 carry one value at u16(3). A coil write must be 0xFF00 (on) or 0x0000
    // (off) and is stored as 1 or 0.
    if (function == 5 || function == 6) {
        const int v = u16(3);
        if (function == 5 && v != 0xFF00 && v != 0x0000)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        data.push_back(static_cast<uint16_t>(function == 5 ? (v == 0xFF00) : v));
    } else if (function == 15 || function == 16) {
        const int count = u16(3);
        const int bytes = query[off + 5];
        // The byte count must match count exactly: 10 coils need (10 + 7) / 8 = 2 bytes, and 10
        // registers need 20 bytes. The frame must also hold all of them. 1968 and 123 are the
        // protocol's write maxima.
        if (count < 1 || count > (bits ? 1968 : 123) || bytes != (bits ? (count + 7) / 8 : count * 2) ||
            length < off + 6 + bytes)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        // Coils are packed least significant bit first: bit i is bit i % 8 of byte i / 8.
        for (int i = 0; i < count; ++i)
            data.push_back(bits ? static_cast<uint16_t>((query[off + 6 + i / 8] >> (i % 8)) & 1)
                                : static_cast<uint16_t>((query[off + 6 + 2 * i] << 8) | query[off + 7 + 2 * i]));
    } else {
        return fail(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
    }
    // Writes only reach coils and holding registers.
    const ModbusTable table = bits ? kCoils : kHoldingRegisters;
    if (address + static_cast<int>(data.size()) > 65536)
        return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
    // Per point: its words (a float needs both of its registers in the request).
    std::map<size_t, std::vector<int>> parts; // point -> index into data of part 0, part 1
    for (size_t i = 0; i < data.size(); ++i) {
        const MapSlot slot = map_.At(table, address + static_cast<int>(i));
        if (slot.point < 0)
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS);
        // Each point gets two slots set to -1, and each address in the request fills the slot of
        // its part. Example: a float mapped at 10 and 11 gets {0, 1} from a request for 10 to 11,
        // but {-1, 0} from a request for 11 alone, which is rejected below.
        auto &p = parts[static_cast<size_t>(slot.point)];
        p.resize(2, -1);
        p[static_cast<size_t>(slot.part)] = static_cast<int>(i);
    }
    // All or nothing: a request that cannot be carried out whole writes nothing.
    for (const auto &[point, idx] : parts)
        if (config_.points[point].point.kind == kovhost::PointKind::Float && (idx[0] < 0 || idx[1] < 0))
            return fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
    // Every write is started before any is awaited.
    std::vector<std::pair<size_t, std::future<WriteOutcome>>> pending;
    for (const auto &[point, idx] : parts) {
        const PointConfig &p = config_.points[point];
        kovhost::Value v;
        if (p.point.kind == kovhost::PointKind::Float)
            v.real = map_.Float(data[static_cast<size_t>(idx[0])], data[static_cast<size_t>(idx[1])]);
        else
            v.word = data[static_cast<size_t>(idx[0])];
        pending.emplace_back(point, writer_.Start(point, {v}));
    }
    // KOV_FAILED outranks every other error. Otherwise the last non-OK result is kept.
    int32_t worst = KOV_OK;
    for (auto &[point, f] : pending) {
        const WriteOutcome out = writer_.Finish(point, f);
        if (out.result != KOV_OK && worst != KOV_FAILED)
            worst = out.result;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Counts the points written, whatever their outcome.
        clients_[client].writes += pending.size();
    }
    // A failed write is reported as the target not responding, and any other error as a server
    // failure.
    if (worst == KOV_FAILED)
        return fail(MODBUS_EXCEPTION_GATEWAY_TARGET);
    if (worst != KOV_OK)
        return fail(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    // modbus_reply stores the written values in this throwaway mapping and echoes the address and
    // count, so the mapping must cover the written range.
    Mapping m = MappingFor(table, address, static_cast<int>(data.size()));
    if (!m)
        return fail(MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
    return ok(m.get());
}

} // namespace kovgw
