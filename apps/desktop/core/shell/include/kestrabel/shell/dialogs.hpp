#pragma once

// Native dialogs behind a small interface: open (files or a folder), save,
// a message box and a confirmation (a message box with two buttons). The
// real dialogs live with the window; FakeDialogs answers from a script and
// records what it was asked.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrabel::shell {

enum class MessageLevel { info, warning, error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
};

struct SaveOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen paths, or nothing when the person cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open(const OpenOptions& options) = 0;
  virtual std::optional<std::filesystem::path> save(const SaveOptions& options) = 0;
  // Shows the message with one OK button and waits until it is closed.
  virtual void message(MessageLevel level, const std::string& title, const std::string& text) = 0;
  // True when the person chose the affirmative button.
  virtual bool confirm(MessageLevel level, const std::string& title, const std::string& text) = 0;
};

class FakeDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string kind;  // "open", "save", "message", "confirm"
    MessageLevel level = MessageLevel::info;
    std::string title;
    std::string text;
  };

  std::optional<std::vector<std::filesystem::path>> open(const OpenOptions& options) override;
  std::optional<std::filesystem::path> save(const SaveOptions& options) override;
  void message(MessageLevel level, const std::string& title, const std::string& text) override;
  bool confirm(MessageLevel level, const std::string& title, const std::string& text) override;

  std::optional<std::vector<std::filesystem::path>> open_answer;
  std::optional<std::filesystem::path> save_answer;
  bool confirm_answer = false;
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace kestrabel::shell
