/*
 * Runs the update check through the real curl client against a local HTTPS server. The suite
 * shares one server, while each call of check builds its own fetcher and Updates, so no outcome
 * carries over between cases. Expectations are read from the returned view and from the request
 * head the server recorded.
 */
#include "kestrabel/shell/fetcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "https_server.hpp"
#include "kestrabel/shell/updates.hpp"

namespace kestrabel::shell {
namespace {

using testing::CannedReply;
using testing::HttpsServer;

class UpdateServer : public ::testing::Test {
 protected:
  // Starting the server runs openssl to make keys and certificates, so this is done once for the
  // suite.
  static void SetUpTestSuite() {
    server_ = new HttpsServer({
        {"/available", {200, R"({"version":"1.0.4","notes":"Quicker."})", ""}},
        {"/current", {200, R"({"version":"1.0.3"})", ""}},
        {"/huge", {200, std::string(kBodyCap + 1, ' '), ""}},
        {"/to-http", {302, "", "http://127.0.0.1:1/available"}},
        {"/hop1", {302, "", "/hop2"}},
        {"/hop2", {302, "", "/hop3"}},
        {"/hop3", {302, "", "/available"}},
        {"/hop0", {302, "", "/hop1"}},
        {"/unavailable", {503, "busy", ""}},
    });
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // One check of the address by the real client, as the window's state sees it.
  Update check(const std::string& path, bool with_ca = true) {
    CurlSettings settings;
    // Without this file the client does not know the test authority, which is how the verification
    // test gets its failure.
    if (with_ca) settings.ca_file = server_->ca_file();
    CurlFetcher fetcher(settings);
    // No file is given, so nothing is saved, and the preference must be true or the check would
    // return before fetching.
    Updates updates(std::nullopt, fetcher, true, server_->url(path), "linux");
    return run_update_recheck(updates);
  }

  static HttpsServer* server_;
};

HttpsServer* UpdateServer::server_ = nullptr;

TEST_F(UpdateServer, ChecksOverHttpsWithTheLimitsOfTheClient) {
  // Stops the test here if the server failed to start, since its address would be of no use to the
  // cases below.
  ASSERT_TRUE(server_->ok()) << "the test server could not start";
  const std::string unreachable(kUnreachableSentence);
  const std::string not_file(kNotUpdateFileSentence);
  struct Case {
    std::string path;
    std::optional<std::string> available;
    std::optional<std::string> trouble;
  };
  // 1.0.4 must be newer than kRunningVersion and 1.0.3 must not, so these replies have to move
  // along with the running version. The chain from /hop1 passes /hop2 and /hop3 to /available,
  // three redirects, and /hop0 puts one more in front.
  const Case cases[] = {
      {"/available", "1.0.4", std::nullopt},
      {"/current", std::nullopt, std::nullopt},
      {"/missing", std::nullopt, not_file},      // 404
      {"/unavailable", std::nullopt, not_file},  // 503
      {"/to-http", std::nullopt, unreachable},   // a redirect to plain http is not followed
      {"/huge", std::nullopt, not_file},         // over the cap: read as an empty body
      {"/hop1", "1.0.4", std::nullopt},          // three redirects are followed
      {"/hop0", std::nullopt, unreachable},      // four are too many
  };
  for (const Case& c : cases) {
    const Update view = check(c.path);
    EXPECT_EQ(view.available, c.available) << c.path;
    EXPECT_EQ(view.trouble, c.trouble) << c.path;
  }
  // This call also makes /available the last request, which the next expectation relies on, as the
  // loop ended with a redirect chain.
  EXPECT_EQ(check("/available").notes, "Quicker.");
  // One GET with no query and no header beyond Host and the user agent.
  EXPECT_EQ(server_->last_request(),
            "GET /available HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
                "\r\nUser-Agent: Kestrabel\r\n\r\n");
}

TEST_F(UpdateServer, ConsultsNoProxy) {
  ASSERT_TRUE(server_->ok());
  ::setenv("https_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  // The variables are process-wide, so they are removed straight after this call and before the
  // expectation. A client that used them would go to port 1 instead of the test server.
  const Update view = check("/available");
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(view.available, "1.0.4");
}

TEST_F(UpdateServer, RefusesAServerItCannotVerify) {
  ASSERT_TRUE(server_->ok());
  EXPECT_EQ(check("/available", false).trouble, std::string(kUnreachableSentence));
}

TEST(CurlFetcher, RefusesPlainHttpWithoutARequest) {
  CurlFetcher fetcher;
  EXPECT_FALSE(fetcher.get("http://127.0.0.1:1/update").ok());
}

}  // namespace
}  // namespace kestrabel::shell
