/*
 * Sends raw HTTP bytes to a real host server on loopback and checks the statuses, headers and
 * bodies that come back, and whether connections are closed, served or left waiting. Most tests
 * build a TestHost and open RawClient sockets to its port, from several 127.0.0.x sources where
 * limits count connections. The accept-loop tests also read the server's own counters and the
 * kernel's socket tables, because a client can't tell that its connection is still waiting to be
 * accepted. The last test skips TestHost and races the start function itself.
 */
#include "kestrabel/network/host/host_server.hpp"

#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "host_test_support.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;
using testing::body_of;
using testing::post_pair;
using testing::RawClient;
using testing::status_of;
using testing::TestHost;

// Uses a fresh connection for each request, so that one case can't disturb the next; the socket
// closes when `c` goes out of scope.
std::string ask(TestHost& host, std::string_view request) {
  RawClient c(host.port());
  c.send(request);
  return c.read_answers(1);
}

TEST(PairRoute, AnswersEveryRejectionWithItsStatusAndText) {
  TestHost host;
  ASSERT_TRUE(host.ok());
  const std::string begin = R"({"pairing":"begin","decision":"d","public":"p"})";
  std::string padded = begin;
  // The spaces go in before the closing brace, where JSON allows them, which makes a valid body of
  // exactly 65,536 bytes. The case with one more space after it is 65,537 bytes and must get 413.
  padded.insert(padded.size() - 1, std::string(65'536 - begin.size(), ' '));
  // A begin request that parses is answered with 200 even when pairing is refused: the refusal
  // travels in the body, here with the version sentence.
  const std::string version = write_stepped(Stepped{Stepped::Refused{std::string(version_sentence)}});
  const struct {
    std::string request;
    int status;
    std::string body_start;  // empty: the body must be empty
  } cases[] = {
      {"GET /pair HTTP/1.1\r\nhost: x\r\n\r\n", 405, ""},
      {"POST /pairs HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n", 404, ""},
      {"POST / HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n", 404, ""},
      {post_pair(begin, "text/plain"), 415, "Expected request with `Content-Type: application/json`"},
      {post_pair(begin, ""), 415, "Expected request with `Content-Type: application/json`"},
      {post_pair(begin, "application/json; charset=utf-8"), 200, version},
      {post_pair(begin, "application/problem+json"), 200, version},
      {post_pair(padded), 200, version},
      {post_pair(padded + " "), 413, "Failed to buffer the request body: length limit exceeded"},
      {post_pair(""), 400, "Failed to parse the request body as JSON: "},
      {post_pair(begin + "x"), 400, "Failed to parse the request body as JSON: "},
      {post_pair(begin + "\n"), 200, version},
      {post_pair(R"({"pairing":"nope"})"), 422, "Failed to deserialize the JSON body into the target type: "},
      {post_pair(R"({"pairing":"knock"})"), 422, "Failed to deserialize the JSON body into the target type: "},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters so that a failure doesn't print the 64 KiB bodies.
    SCOPED_TRACE(c.request.substr(0, 80));
    const std::string answer = ask(host, c.request);
    EXPECT_EQ(status_of(answer), c.status);
    const std::string body = body_of(answer);
    // The empty case needs its own check, since every string starts with an empty one and
    // starts_with would accept any body.
    if (c.body_start.empty()) {
      EXPECT_EQ(body, "");
    } else {
      EXPECT_TRUE(body.starts_with(c.body_start)) << body;
    }
    EXPECT_NE(answer.find("\r\ndate: "), std::string::npos);
    EXPECT_NE(answer.find("\r\ncontent-length: "), std::string::npos);
    // A 405 must also name the method that the path does accept.
    if (c.status == 405) {
      EXPECT_NE(answer.find("\r\nallow: POST\r\n"), std::string::npos);
    }
  }
}

TEST(ServeConnection, RefusesMalformedHeadsAndClosesWithoutAnswering) {
  TestHost host;
  ASSERT_TRUE(host.ok());
  std::string many = "POST /pair HTTP/1.1\r\n";
  // 101 short fields come to under 2 KB, so it is their number and not their size that has to draw
  // the 431.
  for (int i = 0; i < 101; ++i) many += "x-field-" + std::to_string(i) + ": v\r\n";
  many += "\r\n";
  // With its slash the long target is 65,535 characters and gets 414, while an oversized header
  // field gets 431. The PRI line is the opening of an HTTP/2 connection, which is dropped without
  // an answer.
  const struct {
    std::string request;
    int status;  // 0: closed without a byte
  } cases[] = {
      {many, 431},
      {"GET /" + std::string(65'534, 'a') + " HTTP/1.1\r\nhost: x\r\n\r\n", 414},
      {"GET / HTTP/1.1\r\nhost: x\r\nx-big: " + std::string(420'000, 'a') + "\r\n\r\n", 431},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 0},
      {"G@T / HTTP/1.1\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawClient client(host.port());
    client.send(c.request);
    // Reads to the close rather than to the end of one answer, because the close is part of what
    // is checked.
    const std::string answer = client.read_until_closed();
    EXPECT_EQ(status_of(answer), c.status);
    EXPECT_TRUE(client.closed());
    // status_of also gives 0 for bytes that aren't an HTTP answer, so the silence has to be
    // checked separately.
    if (c.status == 0) {
      EXPECT_EQ(answer, "");
    }
  }
}

TEST(ServeConnection, AnswersPipelinedRequestsInOrderAndSkipsContinueOnRefusal) {
  TestHost host;
  ASSERT_TRUE(host.ok());
  RawClient client(host.port());
  // All three requests leave in one send, before any answer is read. Their statuses differ (404,
  // 200, 405), so the position of each status line shows the order of the answers.
  client.send("GET /nowhere HTTP/1.1\r\nhost: x\r\n\r\n" + post_pair(R"({"pairing":"begin"})") +
              "GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  const std::string answers = client.read_answers(3);
  const auto first = answers.find("HTTP/1.1 404");
  const auto second = answers.find("HTTP/1.1 200");
  const auto third = answers.find("HTTP/1.1 405");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  // The five body bytes are never sent. The host has to refuse on the head alone, and must not
  // invite a body that it won't take.
  RawClient expecting(host.port());
  expecting.send(
      "POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: text/plain\r\nexpect: 100-continue\r\ncontent-length: "
      "5\r\n\r\n");
  const std::string refused = expecting.read_answers(1);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 415")) << refused;
  EXPECT_EQ(refused.find("100 Continue"), std::string::npos);

  RawClient continuing(host.port());
  const std::string body = R"({"pairing":"begin"})";
  continuing.send(
      "POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\nexpect: 100-continue\r\n"
      "content-length: " +
      std::to_string(body.size()) + "\r\n\r\n");
  // The body is held back until the interim answer is in. That answer is a head without a body, so
  // the blank line ends it, and the exact match shows that nothing else came with it.
  EXPECT_EQ(continuing.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  continuing.send(body);
  EXPECT_EQ(status_of(continuing.read_answers(1)), 200);
}

// The socket timers are real; these use one second where the host's own
// configuration has fifteen.
TEST(ServeConnection, HeadTimerIsNotRestartedByPartialBytesAndBodyDeadlineAnswers408) {
  HostConfig config;
  config.header_read = 1s;
  config.unadmitted_time = 1s;
  TestHost host(config);
  ASSERT_TRUE(host.ok());

  RawClient silent(host.port());
  RawClient trickling(host.port());
  RawClient no_body(host.port());
  // This head is complete and only the ten body bytes are missing, so this client gets a 408,
  // where the two with unfinished heads are closed without a byte.
  no_body.send("POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 10\r\n\r\n");
  // A byte every 100 ms of a head that takes half a minute to end: if each
  // byte restarted the 1 s timer the connection would stay open throughout.
  const std::string head = "POST /pair HTTP/1.1\r\nhost: x\r\nx-slow: " + std::string(260, 'a') + "\r\n\r\n";
  std::string got;
  // The 100 ms read both paces the sending and notices the close. The head is 302 bytes, about 30
  // s at this pace, so leaving the loop early depends on the host closing.
  for (char c : head) {
    trickling.send(std::string_view(&c, 1));
    got += trickling.read_some(100ms);
    if (trickling.closed()) break;
  }
  EXPECT_EQ(got, "");
  EXPECT_TRUE(trickling.closed());
  // These two clients ran out of time while the loop above was busy. Whatever the host sent them,
  // and its close, waits in their sockets, so reading late loses nothing.
  EXPECT_EQ(silent.read_until_closed(), "");
  EXPECT_TRUE(silent.closed());
  const std::string late = no_body.read_until_closed();
  EXPECT_EQ(status_of(late), 408);
  EXPECT_EQ(body_of(late), "");
}

TEST(ServeConnection, KeepsServingAfterAnAnswerUntilTheIdleTimeOut) {
  HostConfig config;
  // The test takes this as the idle time between requests too. Three seconds leave ample room for
  // the half-second pause below and still keep the final wait short.
  config.header_read = 3s;
  TestHost host(config);
  ASSERT_TRUE(host.ok());
  RawClient client(host.port());
  client.send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(status_of(client.read_answers(1)), 405);
  std::this_thread::sleep_for(500ms);  // idle, well inside the idle time
  client.send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(status_of(client.read_answers(1)), 405);
  // Nothing more is sent, so the host must end the connection by itself, and without a 408 or any
  // other bytes.
  EXPECT_EQ(client.read_until_closed(), "");
  EXPECT_TRUE(client.closed());
}

TEST(ServeConnection, APeerThatHalfClosesDuringItsRequestGetsNoAnswer) {
  TestHost host;
  ASSERT_TRUE(host.ok());
  RawClient client(host.port());
  // One of the 20 promised bytes is sent before the sending side shuts, so the body can never be
  // completed. The client can still receive, so an answer would be seen.
  client.send("POST /pair HTTP/1.1\r\nhost: x\r\ncontent-type: application/json\r\ncontent-length: 20\r\n\r\n{");
  client.shut_sending();
  EXPECT_EQ(client.read_until_closed(), "");
  EXPECT_TRUE(client.closed());
}

TEST(AcceptLoop, HoldsPerAddressConnectionsAndGivesSlotsBack) {
  HostConfig config;
  config.per_address = 4;
  TestHost host(config);
  ASSERT_TRUE(host.ok());
  std::vector<std::unique_ptr<RawClient>> held;
  // Six connections from one address against a limit of four leave two to be closed. Which two is
  // not assumed: await_closes counts them, and the loop below skips whichever are closed.
  for (int i = 0; i < 6; ++i) held.push_back(std::make_unique<RawClient>(host.port(), "127.0.0.2"));
  const auto closes = testing::await_closes(held, 2);
  EXPECT_EQ(closes.closed, 2);
  EXPECT_EQ(closes.bytes, "");
  for (auto& c : held) {
    if (c->closed()) continue;
    c->send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(status_of(c->read_answers(1)), 405);  // the four held are served
  }
  RawClient other(host.port(), "127.0.0.1");
  other.send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(status_of(other.read_answers(1)), 405);
  held.clear();
  // The host learns of the closes a little later, hence the wait. The snapshot has one entry per
  // address, not per connection, and an address leaves it when its last slot is given back.
  testing::eventually([&] { return host.server().limits.address_slots->snapshot().size() == 1; });
  const auto slots = host.server().limits.address_slots->snapshot();
  EXPECT_EQ(slots.size(), 1u);  // the one from 127.0.0.1 still open
}

// The listening sockets on `port`, from the kernel's tables: how many there
// are, and the connections they hold that wait to be accepted.
struct Listening {
  int listeners = 0;
  unsigned long backlog = 0;
};
// Reads the tables afresh on every call and adds up both families, so a port with an IPv4 and an
// IPv6 listener counts two.
Listening listening_on(std::uint16_t port) {
  Listening found;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, st, queues;
      fields >> slot >> local >> remote >> st >> queues;
      const auto colon = local.rfind(':');
      // State 0A is a listening socket. The port is the hex number after the last colon: 1F90 is
      // 8080.
      if (st != "0A" || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
      ++found.listeners;
      // The field is the send and receive queues in hex, joined by a colon, so 00000000:00000001
      // adds one waiting connection.
      found.backlog += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);  // rx_queue of a listener
    }
  }
  return found;
}
int listeners_on(std::uint16_t port) { return listening_on(port).listeners; }
unsigned long accept_queue_on(std::uint16_t port) { return listening_on(port).backlog; }

// An idle accept loop holds no permit, so every permit can go to a
// connection whether or not an IPv6 listener is open.
TEST(AcceptLoop, AFullGateLeavesConnectionsInTheBacklogUntilOneEnds) {
  HostConfig config;
  config.max_connections = 3;
  TestHost host(config);
  ASSERT_TRUE(host.ok());
  const int open = 3;
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < open; ++i) {
    held.push_back(std::make_unique<RawClient>(host.port(), "127.0.0.2"));
    held.back()->send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
    // The answer proves that this connection was accepted and holds its permit before the next one
    // is opened.
    EXPECT_EQ(status_of(held.back()->read_answers(1)), 405);
  }
  RawClient waiting(host.port(), "127.0.0.4");
  // Connecting and sending work although the host hasn't accepted: the kernel finishes the
  // handshake and keeps the bytes.
  waiting.send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  testing::eventually([&] { return accept_queue_on(host.port()) == 1; });
  // Once a held connection has been served again, the waiting one is still
  // in the backlog, unanswered.
  held.back()->send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  EXPECT_EQ(status_of(held.back()->read_answers(1)), 405);
  EXPECT_EQ(accept_queue_on(host.port()), 1);
  // A zero wait only looks at what has already arrived, so an answer that came too early would
  // show here.
  EXPECT_EQ(waiting.read_some(0ms), "");
  EXPECT_FALSE(waiting.closed());
  // Destroying the client closes its socket, which frees the permit that the waiting connection
  // needs.
  held.front().reset();
  EXPECT_EQ(status_of(waiting.read_answers(1)), 405);
}

TEST(AcceptLoop, AllTwoHundredFiftySixPermitsGoToConnections) {
  TestHost host;
  ASSERT_TRUE(host.ok());
  std::vector<std::unique_ptr<RawClient>> held;
  // Four addresses with 64 connections each make 256, so no single address has to hold them all.
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 64; ++i) {
      held.push_back(std::make_unique<RawClient>(host.port(), from));
      held.back()->send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
      ASSERT_EQ(status_of(held.back()->read_answers(1)), 405) << from << " #" << i;
    }
  }
  // The two counters must agree: 256 connections are open and no permit is left, so the accept
  // loop isn't keeping one for itself.
  EXPECT_EQ(host.server().limits.open->load(), 256u);
  EXPECT_EQ(host.server().limits.gate->available(), 0u);

  // Every permit is a connection's, so the next one waits in the backlog.
  RawClient waiting(host.port(), "127.0.0.6");
  waiting.send("GET /pair HTTP/1.1\r\nhost: x\r\n\r\n");
  testing::eventually([&] { return accept_queue_on(host.port()) == 1; });
  EXPECT_EQ(accept_queue_on(host.port()), 1u);
  // The waiting connection isn't counted as open while it sits in the backlog.
  EXPECT_EQ(host.server().limits.open->load(), 256u);
  held.front().reset();
  EXPECT_EQ(status_of(waiting.read_answers(1)), 405);
}

TEST(StartHostServer, EightRacingStartsLeaveOneServer) {
  boost::asio::io_context io;
  // Keeps run() from returning before the first start has posted any work.
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::vector<std::future<Result<HostServer>>> starts;
  for (int i = 0; i < 8; ++i) {
    // The async policy gives each start its own thread. A deferred start would run only inside
    // get(), one after another, and nothing would race.
    starts.push_back(std::async(std::launch::async, [&] {
      return start_host_server(io.get_executor(), std::make_shared<testing::StandInDesk>(), HostConfig{});
    }));
  }
  std::vector<HostServer> servers;
  for (auto& s : starts) {
    auto r = s.get();
    ASSERT_TRUE(r.ok());
    servers.push_back(*r);
  }
  for (const auto& s : servers) {
    // Every start brings its own desk and must succeed, so equal addresses and equal state
    // pointers mean that the eight callers were handed one and the same server.
    EXPECT_EQ(s.address, servers.front().address);
    EXPECT_EQ(s.state, servers.front().state);
  }
  // A losing start that left its socket listening on this port would raise the count above one per
  // address family.
  EXPECT_EQ(listeners_on(servers.front().address.port()), servers.front().ipv6 ? 2 : 1);
  work.reset();
  // The runner has to be stopped and joined before `io` goes out of scope, as it is still inside
  // run().
  io.stop();
  runner.join();
}

}  // namespace
}  // namespace kestrabel::network
