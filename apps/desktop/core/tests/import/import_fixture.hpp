#pragma once

// The core fixture with the import commands' states: the application data
// folder (pictures go to its "pictures") and a document reader whose
// recognised texts a test gives.

#include <map>

#include "core_fixture.hpp"
#include "import/import_files.hpp"
#include "kestrabel/core/import/commands.hpp"

namespace kestrabel::core::testing {

class ImportTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    application_data_.path = folder_;
    reading_.read = [this](const std::filesystem::path& p) {
      auto given = given_.find(p);
      if (given != given_.end()) {
        ++recognised_;
        return given->second;
      }
      return ingest::read_document(p);
    };
    reading_.recogniser = [this]() -> const ingest::Recogniser& { return recogniser_; };
    dispatcher_->states().manage(application_data_);
    dispatcher_->states().manage(reading_);
  }

  // A JSON string literal of a path.
  static std::string quoted(const std::filesystem::path& p) {
    std::string out;
    json::append_json_string(out, p.string());
    return out;
  }
  json::Value ingest(const std::string& decision, const std::filesystem::path& path, std::string_view plan,
                     bool ocr = false) {
    return ok("ingest_folder", "{\"decision\":\"" + decision + "\",\"path\":" + quoted(path) + ",\"plan\":" +
                                   std::string(plan) + ",\"ocrImages\":" + (ocr ? "true" : "false") + "}");
  }
  static const json::Value& report(const json::Value& outcome) { return *outcome.find("report"); }
  static std::uint64_t field(const json::Value& outcome, const char* key) {
    return report(outcome).find(key)->as_unsigned();
  }
  const json::Value* candidate_titled(const json::Value& view, std::string_view title) {
    for (const auto& c : view.find("candidates")->as_array()) {
      if (c.find("title")->as_string() == title) return &c;
    }
    return nullptr;
  }
  std::int64_t commands(const std::string& decision) {
    return count("SELECT COUNT(*) FROM command_log WHERE decision_id = '" + decision + "'");
  }

  ImportFolder files_;
  importing::ApplicationDataFolder application_data_;
  importing::DocumentReading reading_;
  std::map<std::filesystem::path, ingest::DocumentText> given_;
  int recognised_ = 0;
  // Recognition starts unless a test puts a failure here; the engine itself
  // is never run, the given texts stand for what it reads.
  ingest::Recogniser recogniser_{std::make_shared<NoLines>(), ""};

 private:
  struct NoLines : ingest::OcrPipeline {
    Result<std::vector<ingest::OcrLine>> recognise(const ingest::RgbPicture&) const override {
      return std::vector<ingest::OcrLine>{};
    }
  };
};

inline constexpr const char* kFlat = R"({"layout":"flat","text":"candidates"})";
inline constexpr const char* kSources = R"({"layout":"flat","text":"sources"})";
inline constexpr const char* kFolders = R"({"layout":"folders"})";
inline constexpr const char* kStems = R"({"layout":"stems"})";

}  // namespace kestrabel::core::testing
