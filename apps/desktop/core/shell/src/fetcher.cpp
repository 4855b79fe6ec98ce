/*
 * Fetches one address over HTTPS with libcurl, collecting the body in memory up to a cap, and
 * offers a scripted fetcher with the same call. Each get uses a handle of its own, so no
 * connection or cookie carries over. The result is either a failure text or a status with its
 * body, where an empty body can also mean that a successful reply was unreadable.
 */
#include "kestrabel/shell/fetcher.hpp"

#include <curl/curl.h>

#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::shell {

namespace {

struct Body {
  std::string text;
  bool over_cap = false;
};

// libcurl may call this many times per reply. A body of exactly kBodyCap bytes still fits;
// returning fewer bytes than were offered makes the transfer end with CURLE_WRITE_ERROR.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->text.size() + n > kBodyCap) {
    body->over_cap = true;
    return 0;  // aborts the transfer
  }
  body->text.append(data, n);
  return n;
}

// libcurl is set up once per process, before any thread uses it.
void global_init() {
  // A function-local static is initialised once even when several threads arrive together.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

CurlFetcher::CurlFetcher(CurlSettings settings) : settings_(std::move(settings)) { global_init(); }

Fetched CurlFetcher::get(const std::string& url) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("the HTTPS client could not be set up");
  Body body;
  // A header name with nothing after the colon removes the one libcurl would add itself.
  curl_slist* headers = curl_slist_append(nullptr, "Accept:");  // no extra headers
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list, so a redirect to plain http is refused as well.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings_.max_redirects);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, settings_.total_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Kestrabel");
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy, whatever the environment says
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (settings_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file->c_str());

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // The list must live until the transfer is over, as libcurl does not copy it.
  curl_slist_free_all(headers);

  // A status was received only when the transfer got as far as the body.
  const bool body_failed = code == CURLE_WRITE_ERROR || code == CURLE_RECV_ERROR ||
                           code == CURLE_PARTIAL_FILE;
  // A timeout stays a failure even when a status had arrived, because it is not among the body
  // errors.
  if (code != CURLE_OK && !(body_failed && status != 0)) return fail(std::string(curl_easy_strerror(code)));
  const bool readable = code == CURLE_OK && !body.over_cap && store::is_valid_utf8(body.text);
  const bool success = status >= 200 && status <= 299;
  // An oversized or non-UTF-8 body with status 200 gives {200, ""}, while the same body with 404
  // is a failure. A readable 404 is returned with its text.
  if (!readable) {
    if (!success) return fail("the reply's body could not be read");
    return FetchReply{status, ""};
  }
  return FetchReply{status, std::move(body.text)};
}

FakeFetcher::FakeFetcher(std::vector<Fetched> answers) : answers_(std::move(answers)) {}

Fetched FakeFetcher::get(const std::string& url) {
  std::lock_guard lock(mutex_);
  requests_.push_back(url);
  if (answers_.empty()) return fail("no answer scripted");
  // The last answer repeats: with A and B scripted, four requests get A, B, B, B.
  const std::size_t i = next_ < answers_.size() ? next_ : answers_.size() - 1;
  ++next_;
  return answers_[i];
}

void FakeFetcher::answer(Fetched answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> FakeFetcher::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace kestrabel::shell
