// The exporter on the simulated driver and host: its exposition (and what
// promtool and a real Prometheus server make of it), concurrent scrapes,
// faults, a port whose snapshot would pause, who may scrape, and the atomic
// file of `mirvak-hba metrics --output`. Every server listens on 127.0.0.1
// on a port chosen free at run time; every loop is bounded in count and
// time; every process started is stopped by its id.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "metrics.h"
#include "metrics_command.h"
#include "mirvak/mv_fcoe_ini.h"
#include "mirvak/tuskstor.h"
#include "scale_fabric.h"
#include "run_command.h"
#include "exporter_fixture.h"
#include "server.h"
#include "sim_env.h"
#include "tusksim.h"
#include "web_config.h"

namespace {

using Clock = std::chrono::steady_clock;
using mv::exporter::Server;
using mv::exporter::ServerOptions;

using exporter_test::bcrypt_hash;
using exporter_test::slurp;
using exporter_test::write_file;

// A sample line of the exposition: name, labels, value.
const std::regex kSample(R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})? (-?[0-9.e+Inf]+|NaN)$)");

// Every line is a comment or a sample; returns the number of samples, -1
// when a line is neither.
int samples(const std::string& text) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return -1;  // the exposition ends with a line end
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line.empty() || line[0] == '#') continue;
        if (!std::regex_match(line, kSample)) return -1;
        ++n;
    }
    return n;
}

// The value of the sample whose line starts with `prefix` (name and
// labels), or NaN.
double value_of(const std::string& text, const std::string& name, const std::vector<std::string>& labels) {
    std::size_t at = 0;
    while ((at = text.find(name + "{", at)) != std::string::npos) {
        if (at != 0 && text[at - 1] != '\n') {
            ++at;
            continue;
        }
        const std::size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl - at);
        bool all = true;
        for (const std::string& l : labels) all = all && line.find(l) != std::string::npos;
        if (all) return std::strtod(line.c_str() + line.rfind(' ') + 1, nullptr);
        at = nl;
    }
    return std::nan("");
}

int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

class ExporterTest : public exporter_test::ExporterFixture {
protected:
    // The next adapter open blocks until the file returned exists.
    std::string HangNextOpen() {
        const std::string release = folder() + "/release";
        EXPECT_EQ(tusksim_add_hang("open_adapter_str", 1, release.c_str()), 0);
        return release;
    }

    std::string Scrape(const ServerOptions& o) {
        MvFCoEIni facade;
        Server server(facade, o);
        const testenv::HttpAnswer a = testenv::HttpGet(PortOf(o), o.telemetry_path);
        EXPECT_EQ(a.status, 200);
        return a.body;
    }
};

TEST_F(ExporterTest, DefaultFabricGivesEveryPortVirtualPortRemotePortAndLun) {
    const std::string text = Scrape(Options());
    ASSERT_GT(samples(text), 0) << text;
    // Both adapters up, by name.
    EXPECT_EQ(value_of(text, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
    EXPECT_EQ(value_of(text, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor4\""}), 1);
    EXPECT_NE(text.find("\nmirvak_exporter_adapters 2\n"), std::string::npos);
    // Port 0 of instance 1, joined to the node exporter's fc_host.
    EXPECT_EQ(value_of(text, "mirvak_port_info",
                       {"wwpn=\"0x2100001b9ea10000\"", "fc_host=\"host0\"", "adapter=\"/dev/tuskstor1\"",
                        "port=\"0\"", "state_name=\"online\"", "speed_name=\"unknown\"", "vlan_id=\"101\""}),
              1);
    // Virtual ports of instance 1's port 1 and instance 4's port 0.
    EXPECT_EQ(value_of(text, "mirvak_vport_info", {"vport_wwpn=\"0x2801001b9ea10001\"", "fc_host=\"host1\""}), 1);
    EXPECT_EQ(value_of(text, "mirvak_vport_info", {"vport_wwpn=\"0x2802001b9ea10001\""}), 1);
    EXPECT_EQ(value_of(text, "mirvak_vport_info", {"vport_wwpn=\"0x2801001b9eb40000\""}), 1);
    // Local counters: lnode words are adapter*1e8 + (node+1)*1e6 + offset;
    // counter4 is the word at 1409 of instance 1's node 0.
    EXPECT_EQ(value_of(text, "mirvak_port_driver_events_total",
                       {"wwpn=\"0x2100001b9ea10000\"", "counter=\"counter4\""}),
              1 * 1e8 + 1 * 1e6 + 1409);
    // A remote port through a virtual port, and LUNs through both kinds.
    EXPECT_NE(text.find("mirvak_rport_info{"), std::string::npos);
    EXPECT_NE(value_of(text, "mirvak_rport_up", {"vport_wwpn=\"0x2802001b9ea10001\""}), 0);
    for (const char* dev : {"/dev/sdb", "/dev/sdi", "/dev/sdk", "/dev/sdm", "/dev/sdr", "/dev/sdw"})
        EXPECT_GT(value_of(text, "mirvak_lun_size_bytes", {std::string("device=\"") + dev + "\""}), 0) << dev;
    // The exporter's own series.
    EXPECT_EQ(value_of(text, "mirvak_exporter_library_results_total", {"code=\"0\""}) > 0, true);
    EXPECT_NE(text.find("\nmirvak_exporter_last_scrape_success 1\n"), std::string::npos);
}

TEST_F(ExporterTest, WithoutTheLunCollectorNoLunSeries) {
    ServerOptions o = Options();
    o.collect.luns = false;
    const std::string text = Scrape(o);
    EXPECT_EQ(text.find("mirvak_lun_"), std::string::npos);
    EXPECT_NE(text.find("mirvak_rport_info{"), std::string::npos);
}

TEST_F(ExporterTest, PromtoolAcceptsTheExposition) {
    const std::string file = folder() + "/exposition.prom";
    write_file(file, Scrape(Options()));
    const testenv::CommandResult r = testenv::RunArgv({"promtool", "check", "metrics"}, file);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "promtool found something to say";
}

TEST_F(ExporterTest, LandingPageLinksToTheMetricsAndOtherPathsAre404) {
    ServerOptions o = Options();
    o.telemetry_path = "/probe/metrics";
    MvFCoEIni facade;
    Server server(facade, o);
    const testenv::HttpAnswer landing = testenv::HttpGet(PortOf(o), "/");
    EXPECT_EQ(landing.status, 200);
    EXPECT_NE(landing.body.find("<a href=\"/probe/metrics\">"), std::string::npos);
    EXPECT_EQ(testenv::HttpGet(PortOf(o), "/probe/metrics").status, 200);
    for (const char* path : {"/metrics", "/probe", "/probe/metrics/x", "/favicon.ico", "/index.html"})
        EXPECT_EQ(testenv::HttpGet(PortOf(o), path).status, 404) << path;
    EXPECT_EQ(server.readings(), 1u) << "only the telemetry path reads the system";
}

TEST_F(ExporterTest, ConcurrentScrapesNeverEnterTheLibraryTogether) {
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    // Warm up, then measure.
    ASSERT_EQ(testenv::HttpGet(PortOf(o), "/metrics").status, 200);
    tusksim_reset_counts();
    // The server may still be closing the warm-up's connection: count the
    // descriptors once that is done (no change over 200 ms, at most 3 s).
    int fds_before = open_fds();
    for (int i = 0, steady = 0; i < 30 && steady < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = open_fds();
        steady = now == fds_before ? steady + 1 : 0;
        fds_before = now;
    }
    const long rss_before = rss_kib();
    constexpr int kClients = 6;
    constexpr int kMaxEach = 40;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    std::atomic<int> ok{0}, bad{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < kMaxEach && Clock::now() < deadline; ++i) {
                const testenv::HttpAnswer a = testenv::HttpGet(PortOf(o), "/metrics");
                const bool whole = a.status == 200 && samples(a.body) > 100 &&
                                   a.body.find("\nmirvak_exporter_http_auth_failures_total 0\n") != std::string::npos;
                (whole ? ok : bad)++;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GE(ok.load(), kClients);
    EXPECT_GE(server.readings(), 2u);
    EXPECT_EQ(tusksim_most_in_flight(), 1u) << "two scrapes were in the library at once";
    // Connections the server is still closing are given a moment.
    for (int i = 0; i < 30 && open_fds() != fds_before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(open_fds(), fds_before);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer holds freed memory back (up to 256 MiB) before reuse.
    constexpr long kGrowthKib = 320 * 1024;
#else
    constexpr long kGrowthKib = 64 * 1024;
#endif
    EXPECT_LT(rss_kib() - rss_before, kGrowthKib) << "memory grew by " << (rss_kib() - rss_before) << " KiB";
}

TEST_F(ExporterTest, TheSimulatedDriverSeesUnserialisedCallers) {
    // The check above can fail: callers that do not serialise show.
    tusksim_reset_counts();
    std::atomic<int> ready{0};
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            ++ready;
            while (ready < 4) std::this_thread::yield();
            while (tusksim_most_in_flight() < 2 && Clock::now() < deadline)
                for (int i = 0; i < 200; ++i) tusk_probe_adapter(0);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_GT(tusksim_most_in_flight(), 1u);
}

TEST_F(ExporterTest, MinIntervalServesTheLastReadingToFastScrapes) {
    ServerOptions o = Options();
    o.min_interval = std::chrono::seconds(60);
    MvFCoEIni facade;
    Server server(facade, o);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(testenv::HttpGet(PortOf(o), "/metrics").status, 200);
    EXPECT_EQ(server.readings(), 1u);
}

TEST_F(ExporterTest, AnAdapterThatCannotBeOpenedIsDownAndTheRestIsExported) {
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    // The first open of the next scrape is adapter /dev/tuskstor1's.
    ASSERT_EQ(tusksim_add_fault("open_adapter_str", 1, -1, 0), 0);
    const testenv::HttpAnswer a = testenv::HttpGet(PortOf(o), "/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 0);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_result_code", {"adapter=\"/dev/tuskstor1\""}), FCOE_ERR_ADAPTER_OPEN);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor4\""}), 1);
    EXPECT_EQ(value_of(a.body, "mirvak_port_info", {"wwpn=\"0x2100001b9eb40000\""}), 1);
    EXPECT_NE(a.body.find("mirvak_exporter_library_results_total{code=\"286\"} 1"), std::string::npos);
    EXPECT_NE(a.body.find("\nmirvak_exporter_last_scrape_success 0\n"), std::string::npos);
    // The next scrape recovers.
    const testenv::HttpAnswer b = testenv::HttpGet(PortOf(o), "/metrics");
    EXPECT_EQ(value_of(b.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
    EXPECT_NE(b.body.find("\nmirvak_exporter_last_scrape_success 1\n"), std::string::npos);
}

TEST_F(ExporterTest, AFailingRequestGivesItsResultCodeAndTheRestIsExported) {
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    // Every hardware query fails from now: adapter attributes cannot be had.
    ASSERT_EQ(tusksim_add_fault("tusk_get_hw_info", 1, -5, 0), 0);
    const testenv::HttpAnswer a = testenv::HttpGet(PortOf(o), "/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 0);
    EXPECT_NE(value_of(a.body, "mirvak_adapter_result_code", {"adapter=\"/dev/tuskstor1\""}), 0);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor4\""}), 1);
    const testenv::HttpAnswer b = testenv::HttpGet(PortOf(o), "/metrics");
    EXPECT_EQ(value_of(b.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
}

TEST_F(ExporterTest, APortWithManyRemotePortsAndAVirtualPortScrapesWellWithinTenSeconds) {
    sim::ScaleParams p;
    p.adapters = 1;
    p.ports = 1;
    p.vports = 1;
    p.targets = 36;  // one more than the snapshot takes without its 5-second pause
    p.luns = 1;
    UseFabric(sim::scale_fabric_json(p).dump());
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    const auto start = Clock::now();
    const testenv::HttpAnswer a = testenv::HttpGet(PortOf(o), "/metrics");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(a.status, 200);
    EXPECT_LT(seconds, 10.0);
    RecordProperty("scrape_seconds", std::to_string(seconds));
    std::fprintf(stderr, "scrape of a port with 36 remote ports and a virtual port: %.2f s\n", seconds);
    // The port's 36 targets, and the virtual port's own.
    EXPECT_EQ(value_of(a.body, "mirvak_port_discovered_ports", {"port=\"0\""}), 36);
    int rports = 0;
    for (std::size_t at = 0; (at = a.body.find("\nmirvak_rport_info{", at)) != std::string::npos; ++at) ++rports;
    EXPECT_EQ(rports, 36 + 36);
}

// The system's series of one reading, one line each, sorted (the exporter's
// own series, which count requests and time, left out).
std::vector<std::string> SystemSeries(const mv::exporter::Reading& r) {
    std::vector<std::string> out;
    std::istringstream in(mv::exporter::exposition(r.families));
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
}

struct Readings {
    std::vector<std::string> snapshot, per_object;
    uint64_t snapshot_requests = 0, per_object_requests = 0;  // requests to the library each made
};

uint64_t Requests(const mv::exporter::Reading& r) {
    uint64_t n = 0;
    for (const auto& [code, count] : r.results) n += count;
    return n;
}

Readings BothReadings(bool luns = true) {
    Readings out;
    MvFCoEIni facade;
    mv::exporter::CollectOptions o;
    o.luns = luns;
    const mv::exporter::Reading a = mv::exporter::collect_system(facade, o);
    out.snapshot = SystemSeries(a);
    out.snapshot_requests = Requests(a);
    o.snapshot = false;
    const mv::exporter::Reading b = mv::exporter::collect_system(facade, o);
    out.per_object = SystemSeries(b);
    out.per_object_requests = Requests(b);
    return out;
}

TEST_F(ExporterTest, TheSnapshotReadingGivesThePerObjectSeriesOnTheDefaultFabric) {
    // Offline ports, a remote port that is gone, virtual ports, remote ports
    // without LUNs: every place where the snapshot leaves something out.
    for (const bool luns : {true, false}) {
        const Readings r = BothReadings(luns);
        ASSERT_GT(r.per_object.size(), 100u);
        EXPECT_EQ(r.snapshot, r.per_object) << "luns " << luns;
        EXPECT_LT(r.snapshot_requests, r.per_object_requests) << "the snapshot reading asked object by object";
    }
}

struct Shape {
    const char* name;
    sim::ScaleParams p;  // adapters, ports, virtual ports per port, targets per local port, LUNs per target
    bool snapshot_used;  // false: the snapshot would pause, the reading is per object
};

class GeneratedFabricReading : public ExporterTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(GeneratedFabricReading, TheSnapshotReadingGivesThePerObjectSeries) {
    const Shape& shape = GetParam();
    UseFabric(sim::scale_fabric_json(shape.p).dump());
    const Readings r = BothReadings();
    const sim::ScaleCounts c = sim::scale_counts(shape.p);
    EXPECT_GE(r.per_object.size(), c.physical_ports + c.virtual_ports + c.targets + c.luns);
    EXPECT_EQ(r.snapshot, r.per_object);
    if (shape.snapshot_used) {
        EXPECT_LT(r.snapshot_requests, r.per_object_requests) << "the snapshot reading asked object by object";
    } else {
        EXPECT_EQ(r.snapshot_requests, r.per_object_requests) << "the reading took the snapshot that pauses";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GeneratedFabricReading,
    ::testing::Values(Shape{"small", {1, 1, 0, 2, 2}, true}, Shape{"small_with_virtual_ports", {1, 1, 1, 2, 2}, true},
                      Shape{"medium", {2, 2, 0, 8, 2}, true},
                      Shape{"medium_with_virtual_ports", {2, 2, 2, 4, 2}, true},
                      Shape{"many_remote_ports_no_virtual_port", {1, 1, 0, 40, 1}, true},
                      Shape{"the_snapshots_pause", {1, 1, 1, 36, 1}, false}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

// The value of a series without labels, or NaN.
double plain_value(const std::string& text, const std::string& name) {
    const std::string key = "\n" + name + " ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST_F(ExporterTest, AScrapeAnswersWithinItsTimeoutWhileADriverCallHangsAndFreshAfterwards) {
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    const testenv::HttpAnswer before = testenv::HttpGet(PortOf(o), "/metrics");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(plain_value(before.body, "mirvak_exporter_collection_stalled"), 0);

    const std::string release = HangNextOpen();
    const std::string announce = "X-Prometheus-Scrape-Timeout-Seconds: 4\r\n";
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        const testenv::HttpAnswer stuck = testenv::HttpGet(PortOf(o), "/metrics", announce);
        const double seconds = SecondsSince(start);
        EXPECT_EQ(stuck.status, 200);
        EXPECT_LT(seconds, 4.0) << "the scrape waited past the timeout it announced";
        // The last complete reading, marked stalled and as old as it is.
        EXPECT_EQ(plain_value(stuck.body, "mirvak_exporter_collection_stalled"), 1);
        EXPECT_GE(plain_value(stuck.body, "mirvak_exporter_reading_age_seconds"), 3.0);
        EXPECT_EQ(value_of(stuck.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
        EXPECT_GT(samples(stuck.body), 100);
    }
    EXPECT_EQ(testenv::HttpGet(PortOf(o), "/").status, 200) << "the landing page waits for the driver";
    EXPECT_EQ(server.readings(), 1u);

    write_file(release, "");
    const testenv::HttpAnswer after = testenv::HttpGet(PortOf(o), "/metrics", announce);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(plain_value(after.body, "mirvak_exporter_collection_stalled"), 0);
    EXPECT_LT(plain_value(after.body, "mirvak_exporter_reading_age_seconds"), 3.0);
    EXPECT_GE(server.readings(), 2u);
    EXPECT_EQ(tusksim_most_in_flight(), 1u);
}

// A scrape waiting for its reading behind a hung driver call holds up no
// other connection: the landing page and a scrape with a short timeout are
// answered while it still waits, and it gets the fresh reading once the
// driver call returns.
TEST_F(ExporterTest, WhileAScrapeWaitsBehindAHungDriverCallOtherConnectionsAreAnswered) {
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    ASSERT_EQ(testenv::HttpGet(PortOf(o), "/metrics").status, 200);
    tusksim_reset_counts();
    const std::string release = HangNextOpen();
    std::atomic<bool> done{false};
    testenv::HttpAnswer waiting;
    std::thread scrape([&] {
        waiting = testenv::HttpGet(PortOf(o), "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 60\r\n", 90);
        done = true;
    });
    // Until the collector is in the hung call (at most 10 s).
    for (int i = 0; i < 100 && tusksim_call_count("open_adapter_str") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    for (int i = 0; i < 4; ++i) EXPECT_EQ(testenv::HttpGet(PortOf(o), "/").status, 200);
    const testenv::HttpAnswer other =
        testenv::HttpGet(PortOf(o), "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
    EXPECT_EQ(other.status, 200);
    // (The last complete reading; not marked stalled, as the reading that
    // runs is still within the deadline of the scrape that asked for it.)
    EXPECT_EQ(value_of(other.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
    EXPECT_EQ(plain_value(other.body, "mirvak_exporter_collection_stalled"), 0);
    EXPECT_FALSE(done.load()) << "the first scrape was answered before the driver call returned";

    write_file(release, "");
    scrape.join();
    EXPECT_EQ(waiting.status, 200);
    EXPECT_EQ(plain_value(waiting.body, "mirvak_exporter_collection_stalled"), 0);
    EXPECT_EQ(server.readings(), 2u);
}

TEST_F(ExporterTest, WithoutATimeoutHeaderAScrapeWaitsTheScrapeTimeout) {
    ServerOptions o = Options();
    o.scrape_timeout = std::chrono::milliseconds(1500);
    MvFCoEIni facade;
    Server server(facade, o);
    const std::string release = HangNextOpen();
    // No reading completed yet: the exporter's own series say so.
    const auto start = Clock::now();
    const testenv::HttpAnswer stuck = testenv::HttpGet(PortOf(o), "/metrics");
    const double seconds = SecondsSince(start);
    EXPECT_EQ(stuck.status, 200);
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(plain_value(stuck.body, "mirvak_exporter_collection_stalled"), 1);
    EXPECT_EQ(plain_value(stuck.body, "mirvak_exporter_last_scrape_success"), 0);
    EXPECT_EQ(stuck.body.find("mirvak_adapter_"), std::string::npos);
    EXPECT_EQ(stuck.body.find("mirvak_exporter_reading_age_seconds"), std::string::npos);
    write_file(release, "");
    const testenv::HttpAnswer after = testenv::HttpGet(PortOf(o), "/metrics");
    EXPECT_EQ(value_of(after.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor1\""}), 1);
    EXPECT_EQ(plain_value(after.body, "mirvak_exporter_collection_stalled"), 0);
}

// The exporter program on the simulated host, started by the test: its
// pid, its port, where its messages go.
struct ExporterProcess {
    pid_t pid = -1;
    int port = -1;
    std::string log;
};

ExporterProcess StartExporter(const std::string& dir, const std::string& fabric_file) {
    ExporterProcess p;
    p.port = testenv::FreePort();
    p.log = dir + "/exporter.log";
    // This process's environment (MIRVAK_SIM_ROOT names the host), the
    // redirector preloaded, and the sanitizer, if any, told that the
    // redirector (built without it) comes first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    p.pid = testenv::StartProcess(
        {MIRVAK_EXPORTER_PROGRAM, "--web.listen-address=127.0.0.1:" + std::to_string(p.port)}, p.log,
        {std::string("LD_PRELOAD=") + MIRVAK_SIMHOST_PRELOAD, "MIRVAK_SIM_FABRIC=" + fabric_file,
         "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
    // Until it answers (at most 30 s).
    for (int i = 0; i < 300 && p.pid > 0; ++i) {
        if (testenv::HttpGet(p.port, "/", "", 2).status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return p;
}

// The default fabric with these faults, in a file.
std::string FabricFile(const std::string& dir, const nlohmann::json& faults) {
    nlohmann::json j = nlohmann::json::parse(sim::default_fabric_text());
    j["faults"] = faults;
    const std::string file = dir + "/fabric.json";
    write_file(file, j.dump());
    return file;
}

TEST_F(ExporterTest, SigtermEndsTheExporterWithinFiveSecondsWhileADriverCallHangs) {
    const std::string dir = folder();
    const std::string never = dir + "/never-released";
    ExporterProcess p = StartExporter(dir, FabricFile(dir, {{{"op", "open_adapter_str"}, {"hang", never}}}));
    ASSERT_GT(p.pid, 0);
    const testenv::HttpAnswer stuck =
        testenv::HttpGet(p.port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 2\r\n");
    ASSERT_EQ(stuck.status, 200) << slurp(p.log);
    EXPECT_EQ(plain_value(stuck.body, "mirvak_exporter_collection_stalled"), 1);

    ASSERT_EQ(kill(p.pid, SIGTERM), 0);
    const auto start = Clock::now();
    int status = 0;
    pid_t ended = 0;
    while (ended == 0 && SecondsSince(start) < 5.0) {
        ended = waitpid(p.pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ended, p.pid) << "still running 5 s after SIGTERM";
    if (ended != p.pid) {
        testenv::StopProcess(p.pid);
        return;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(slurp(p.log).find("stopping (signal 15)"), std::string::npos) << slurp(p.log);
}

TEST_F(ExporterTest, SighupLeavesTheExporterServing) {
    const std::string dir = folder();
    ExporterProcess p = StartExporter(dir, FabricFile(dir, nlohmann::json::array()));
    ASSERT_GT(p.pid, 0);
    ASSERT_EQ(testenv::HttpGet(p.port, "/metrics").status, 200) << slurp(p.log);
    ASSERT_EQ(kill(p.pid, SIGHUP), 0);
    // Its note that it took the signal, then a scrape as before.
    for (int i = 0; i < 100 && slurp(p.log).find("SIGHUP") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(slurp(p.log).find("SIGHUP"), std::string::npos) << slurp(p.log);
    const testenv::HttpAnswer a = testenv::HttpGet(p.port, "/metrics");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(value_of(a.body, "mirvak_adapter_up", {"adapter=\"/dev/tuskstor4\""}), 1);
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "SIGHUP ended the exporter";
    testenv::StopProcess(p.pid);
}

TEST_F(ExporterTest, BasicAuthenticationRefusesWrongAndMissingCredentials) {
    const std::string config = folder() + "/web.yml";
    write_file(config, "basic_auth_users:\n  alice: " + bcrypt_hash("s3cret") + "\n");
    ServerOptions o = Options();
    o.web = mv::exporter::load_web_config(config);
    MvFCoEIni facade;
    Server server(facade, o);
    const int port = PortOf(o);
    const testenv::HttpAnswer none = testenv::HttpGet(port, "/metrics");
    EXPECT_EQ(none.status, 401);
    EXPECT_NE(none.head.find("WWW-Authenticate: Basic realm="), std::string::npos);
    // alice:Tr0ub4dor, bob:s3cret; the password is never logged.
    const std::string log = testenv::CaptureErr([&] {
        EXPECT_EQ(testenv::HttpGet(port, "/metrics", "Authorization: Basic YWxpY2U6VHIwdWI0ZG9y\r\n").status, 401);
        EXPECT_EQ(testenv::HttpGet(port, "/metrics", "Authorization: Basic Ym9iOnMzY3JldA==\r\n").status, 401);
        EXPECT_EQ(testenv::HttpGet(port, "/", "Authorization: Basic YWxpY2U6VHIwdWI0ZG9y\r\n").status, 401);
    });
    EXPECT_NE(log.find("\"alice\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Tr0ub4dor"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    // alice:s3cret
    const testenv::HttpAnswer right = testenv::HttpGet(port, "/metrics", "Authorization: Basic YWxpY2U6czNjcmV0\r\n");
    EXPECT_EQ(right.status, 200);
    EXPECT_NE(right.body.find("\nmirvak_exporter_http_auth_failures_total 4\n"), std::string::npos);
}

TEST_F(ExporterTest, WebConfigurationRefusesWhatItCannotUse) {
    const std::string config = folder() + "/bad.yml";
    for (const char* text : {"basic_auth_users:\n  alice: plaintext\n", "tls_server_config:\n  cert_file: a.crt\n",
                             "unknown_key: 1\n", "basic_auth_users: [1, 2]\n"}) {
        write_file(config, text);
        EXPECT_THROW(mv::exporter::load_web_config(config), mv::exporter::WebConfigError) << text;
    }
    write_file(config, "tls_server_config:\n  cert_file: a.crt\n  key_file: /etc/k.key\n");
    const mv::exporter::WebConfig c = mv::exporter::load_web_config(config);
    EXPECT_EQ(c.cert_file, folder() + "/a.crt");
    EXPECT_EQ(c.key_file, "/etc/k.key");
}

TEST_F(ExporterTest, OverTlsATrustingClientScrapesAndPlainHttpFails) {
    const std::string dir = folder();
    const testenv::CommandResult key =
        testenv::RunArgv({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                          "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir + "/server.key",
                          "-out", dir + "/server.crt"});
    ASSERT_EQ(key.status, 0) << key.out;
    write_file(dir + "/web.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
    ServerOptions o = Options();
    o.web = mv::exporter::load_web_config(dir + "/web.yml");
    MvFCoEIni facade;
    Server server(facade, o);
    const std::string url = "https://127.0.0.1:" + std::to_string(PortOf(o)) + "/metrics";
    const testenv::CommandResult trusted = testenv::RunArgv(
        {"curl", "-sS", "-f", "--max-time", "20", "--cacert", dir + "/server.crt", "-o", dir + "/tls.prom", url});
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_GT(samples(slurp(dir + "/tls.prom")), 100);
    // Without trusting the certificate, and in plain HTTP, no answer.
    EXPECT_NE(testenv::RunArgv({"curl", "-sS", "-f", "--max-time", "10", "-o", "/dev/null", url}).status, 0);
    EXPECT_NE(testenv::HttpGet(PortOf(o), "/metrics").status, 200);
}

TEST_F(ExporterTest, MetricsFileIsReplacedWholeNeverSeenHalfWritten) {
    const std::string file = folder() + "/mirvak.prom";
    const std::string a(200000, 'a'), b(300000, 'b');
    mv::tool::replace_file(file, a);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, partial{0};
    std::thread reader([&] {
        while (!done) {
            const std::string now = slurp(file);
            if (now != a && now != b) ++partial;
            ++reads;
        }
    });
    for (int i = 0; i < 100; ++i) mv::tool::replace_file(file, i % 2 == 0 ? b : a);
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_GT(reads.load(), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // No temporary file is left beside it.
    int entries = 0;
    DIR* d = opendir(folder().c_str());
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 1);
}

TEST_F(ExporterTest, PrometheusScrapesTheExporterAndItsQueriesGiveTheFabric) {
    const std::string dir = folder();
    ServerOptions o = Options();
    MvFCoEIni facade;
    Server server(facade, o);
    const std::string expected = testenv::HttpGet(PortOf(o), "/metrics").body;
    const int prom_port = testenv::FreePort();
    write_file(dir + "/prometheus.yml", "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                                        "scrape_configs:\n  - job_name: mirvak\n    static_configs:\n"
                                        "      - targets: ['" +
                                            o.listen_address + "']\n");
    const std::vector<std::string> argv = {"prometheus", "--config.file=" + dir + "/prometheus.yml",
                                           "--storage.tsdb.path=" + dir + "/data",
                                           "--web.listen-address=127.0.0.1:" + std::to_string(prom_port),
                                           "--log.level=warn"};
    const pid_t pid = testenv::StartProcess(argv, dir + "/prometheus.log");
    ASSERT_GT(pid, 0);

    std::string last_answer;
    auto query = [&](const std::string& promql) {
        std::string q;
        for (const unsigned char c : promql) {
            char esc[4];
            std::snprintf(esc, sizeof esc, "%%%02X", c);
            q += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(esc);
        }
        const testenv::HttpAnswer a = testenv::HttpGet(prom_port, "/api/v1/query?query=" + q);
        last_answer = std::to_string(a.status) + " " + a.body.substr(0, 300);
        nlohmann::json j = nlohmann::json::parse(a.body, nullptr, false);
        return j.is_object() && j.value("status", "") == "success" ? j["data"]["result"] : nlohmann::json::array();
    };
    // Until the first scrape is in (at most 60 s).
    nlohmann::json up;
    for (int i = 0; i < 120 && up.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        up = query("mirvak_lun_size_bytes");
    }
    ASSERT_FALSE(up.empty()) << last_answer << "\n" << slurp(dir + "/prometheus.log");

    // Every series the exporter gives for ports, virtual ports, remote ports
    // and LUNs, with its value.
    for (const char* name : {"mirvak_port_info", "mirvak_vport_info", "mirvak_rport_info", "mirvak_lun_size_bytes",
                             "mirvak_port_driver_events_total", "mirvak_rport_driver_events_total"}) {
        int count = 0;
        for (std::size_t at = 0; (at = expected.find(std::string("\n") + name + "{", at)) != std::string::npos; ++at)
            ++count;
        const nlohmann::json got = query(name);
        EXPECT_EQ(static_cast<int>(got.size()), count) << name;
        for (const nlohmann::json& s : got) {
            std::vector<std::string> labels;
            for (auto it = s["metric"].begin(); it != s["metric"].end(); ++it)
                if (it.key() != "__name__" && it.key() != "job" && it.key() != "instance")
                    labels.push_back(it.key() + "=\"" + it.value().get<std::string>() + "\"");
            const double want = value_of(expected, name, labels);
            EXPECT_EQ(std::stod(s["value"][1].get<std::string>()), want) << name << " " << s["metric"].dump();
        }
    }
    // Facts of the default fabric, asked the way an administrator would.
    EXPECT_EQ(query("mirvak_vport_info{vport_wwpn=\"0x2801001b9ea10001\",fc_host=\"host1\"}").size(), 1u);
    EXPECT_EQ(query("count(mirvak_port_info)")[0]["value"][1], "5");
    EXPECT_EQ(query("mirvak_adapter_up == 1").size(), 2u);
    testenv::StopProcess(pid);
}

}  // namespace
