// A window system that records what the launcher asks of it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace kestrune::testing {

class FakeWindowSystem : public WindowSystem {
 public:
  std::vector<std::string> calls;
  bool window = false;
  bool registerOk = true;
  bool createOk = true;
  MonitorArea monitor{0, 0, 1920, 1080, 96};
  int jobNotifications = 0;
  int newsNotifications = 0;
  std::vector<std::pair<std::string, std::string>> errorBoxes;
  // Called from runMessageLoop, standing in for the messages of a session.
  std::function<void()> onLoop;

  void setDpiAware() override { calls.push_back("dpi"); }
  // The pictures it was given, and the background bitmap it answers.
  WindowPictures pictures;
  BitmapHandle background = 0x4b1d;
  BitmapHandle loadGraphics(const WindowPictures& p) override {
    calls.push_back("graphics");
    pictures = p;
    return background;
  }
  bool registerWindowClass() override {
    calls.push_back("register");
    return registerOk;
  }
  MonitorArea monitorAtCursor() override { return monitor; }
  // Where the window's messages would go while it exists.
  WindowEvents* events = nullptr;
  bool createWindow(int l, int t, int w, int h, WindowEvents& e) override {
    calls.push_back("create " + std::to_string(l) + "," + std::to_string(t) + " " + std::to_string(w) + "x" +
                    std::to_string(h));
    window = createOk;
    if (createOk) events = &e;
    return createOk;
  }
  void showTransparent() override { calls.push_back("show"); }
  void runMessageLoop() override {
    calls.push_back("loop");
    if (onLoop) onLoop();
  }
  void releaseGraphics() override { calls.push_back("release"); }
  bool hasWindow() const override { return window; }
  void setAlpha(int a) override { calls.push_back("alpha " + std::to_string(a)); }
  void setTimer(int id, int ms) override { calls.push_back("timer " + std::to_string(id) + " " + std::to_string(ms)); }
  void killTimer(int id) override { calls.push_back("kill " + std::to_string(id)); }
  void destroyWindow() override {
    calls.push_back("destroy");
    window = false;
    events = nullptr;
  }
  void minimize() override { calls.push_back("minimize"); }
  void redraw() override { calls.push_back("redraw"); }
  void showError(const std::string& title, const std::string& text) override {
    calls.push_back("error " + title + ": " + text);
    errorBoxes.emplace_back(title, text);
  }
  // Answers for askYesNo, in order; no answer left means no.
  std::vector<bool> answers;
  std::vector<std::pair<std::string, std::string>> questions;
  bool askYesNo(const std::string& title, const std::string& text) override {
    questions.emplace_back(title, text);
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.erase(answers.begin());
    return yes;
  }
  // Addresses handed to the shell.
  std::vector<std::string> openedUrls;
  void openUrl(const std::string& url) override { openedUrls.push_back(url); }
  void postJobsReady() override { ++jobNotifications; }
  void postNewsReady() override { ++newsNotifications; }
};

}  // namespace kestrune::testing
