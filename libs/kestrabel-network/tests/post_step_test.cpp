/*
 * Drives the joining client against a scripted server that gives one canned HTTP answer, and
 * checks which step or error comes back. The fixture runs an io_context on its own thread, and the
 * test thread hands work to it through run and takes the result. Two helpers build bodies: a
 * waiting answer of an exact length, and an answered one whose proof does not match.
 */
#include <gtest/gtest.h>

#include "join_test_support.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/labels.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/spake2.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using namespace std::chrono_literals;
using testing::http_answer;
using testing::run;
using testing::ScriptedServer;

class PostStep : public ::testing::Test {
 protected:
  // The guard keeps io_.run() from returning while nothing is queued. runner_ is declared last
  // because its thread uses io_ as soon as it starts.
  PostStep() : work_(boost::asio::make_work_guard(io_)), runner_([this] { io_.run(); }) {}
  ~PostStep() override {
    // stop() makes run() return even with handlers left, so the join does not wait for them. The
    // join must come before io_ is destroyed.
    work_.reset();
    io_.stop();
    runner_.join();
  }
  Result<Stepped, JoinError> step(const std::string& base, Step s = Step{Step::Await{"x"}}) {
    HostClient client(io_.get_executor());
    return run(io_, post_step(client, base, std::move(s)));
  }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread runner_;
};

// The object takes 20 bytes and the rest is spaces, which JSON allows after a value, so only the
// length varies. A size below 20 would cut the object short.
std::string padded_waiting(std::size_t size) {
  std::string body = R"({"paired":"waiting"})";
  body.resize(size, ' ');
  return body;
}

TEST_F(PostStep, ReadsAnswersUpToTheCapAndJudgesOnlyTheirBody) {
  // The chunk size is hexadecimal: 100001 is 1048577, one byte over the cap, so it has to change
  // along with PAIR_ANSWER_CAP.
  const std::string chunked_over = "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n100001\r\n" +
                                   padded_waiting(PAIR_ANSWER_CAP + 1) + "\r\n0\r\n\r\n";
  // A body of exactly the cap passes and one byte more fails. A 500 with a readable body still
  // counts as waiting, while 422 is refused with the version sentence though its body is no JSON.
  const struct {
    std::string answer;
    std::optional<JoinError> error;  // none: waiting came back
  } cases[] = {
      {http_answer(200, padded_waiting(PAIR_ANSWER_CAP)), std::nullopt},
      {http_answer(200, padded_waiting(PAIR_ANSWER_CAP + 1)),
       JoinError::too_long("that answer is longer than 1048576 bytes")},
      {chunked_over, JoinError::too_long("that answer is longer than 1048576 bytes")},
      {http_answer(422, "anything at all"), JoinError::refused(std::string(version_sentence))},
      {http_answer(500, R"({"paired":"waiting"})"
                        "\n"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answer, 2s);
    auto got = step(server.base());
    if (!c.error) {
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_TRUE(std::holds_alternative<Stepped::Waiting>(got->value));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), *c.error);
    }
  }
  // A body that is not JSON is unexpected, and its words must not reach the error text.
  ScriptedServer plain(http_answer(415, "Expected request with `Content-Type: application/json`", "text/plain"), 2s);
  auto rejected = step(plain.base());
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error().kind, JoinErrorKind::Unexpected);
  EXPECT_EQ(rejected.error().text.find("Expected request"), std::string::npos);
  ScriptedServer trailing(http_answer(200, R"({"paired":"waiting"}x)"), 2s);
  EXPECT_EQ(step(trailing.base()).error().kind, JoinErrorKind::Unexpected);
}

// The pake value is a real message for the code OTHER1, so a proof of the right length gets as far
// as being checked. The knock uses ABCDEF, so 32 proof bytes end in wrong_code, while 31 already
// fail on length.
std::string answered_with_proof(std::size_t proof_bytes) {
  std::array<std::uint8_t, 64> r{};
  fill_random(r);
  const auto host =
      spake2_start(Spake2Side::B, "OTHER1", labels::JUDGE_IDENTITY, labels::HOST_IDENTITY, r).message;
  return R"({"paired":"answered","exchange":"e","pake":")" + encode_base64(host) + R"(","commitment":")" +
         encode_base64(random32().bytes()) + R"(","proof":")" +
         encode_base64(std::vector<std::uint8_t>(proof_bytes, 7)) + R"("})";
}

// A refusal in known words, such as refusals::full, keeps its text; "go away" is replaced with a
// general sentence.
TEST_F(PostStep, AKnockAnsweredWithAnythingButAnsweredIsUnexpected) {
  const struct {
    std::string body;
    JoinError error;
  } cases[] = {
      {R"({"paired":"waiting"})", JoinError::unexpected("whatever answered at that address did not answer the knock")},
      {R"({"paired":"begun","exchange":"e","public":"p"})",
       JoinError::unexpected("whatever answered at that address did not answer the knock")},
      {R"({"paired":"refused","because":"go away"})",
       JoinError::refused("whatever answered at that address turned the request down. Check the address, and that "
                          "Kestrabel is hosting there")},
      {R"({"paired":"refused","because":"this host has as many requests open as it can hold. Try again in a moment"})",
       JoinError::refused(std::string(refusals::full))},
      {R"({"paired":"answered","exchange":"e","pake":"!!","commitment":"","proof":""})",
       JoinError::unexpected("that is not base64")},
      {answered_with_proof(31), JoinError::unexpected("that is not thirty-two bytes")},
      {answered_with_proof(32), JoinError::refused(std::string(refusals::wrong_code))},
  };
  for (const auto& c : cases) {
    ScriptedServer server(http_answer(200, c.body), 2s);
    HostClient client(io_.get_executor());
    auto got = run(io_, knock_host(client, server.base(), "ABCDEF"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
}

// Nothing here shortens the client's limit, so the test lasts as long as that limit.
TEST_F(PostStep, ReportsSilenceAfterThirtySeconds) {
  ScriptedServer silent("");  // holds the connection until the client gives up
  auto got = step(silent.base());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), JoinError::unreachable("no answer within 30 seconds"));
  EXPECT_EQ(show_join_error(got.error()), "could not reach the host: no answer within 30 seconds");
}

// The colons of an IPv6 address would otherwise run into the one before the port.
TEST(HostUrl, BracketsIPv6) {
  EXPECT_EQ(host_url(boost::asio::ip::make_address("127.0.0.1"), 8080), "http://127.0.0.1:8080");
  EXPECT_EQ(host_url(boost::asio::ip::make_address("::1"), 80), "http://[::1]:80");
}

}  // namespace
}  // namespace kestrabel::network
