/*
 * Runs the speaker panel on one thread: a tick handles window messages, takes the current speakers
 * and the game's rectangle, then hides the window or sizes, repaints and places it. Mouse events
 * work on the same members, and a drag is measured against the game rectangle and panel size of
 * the last tick that placed the panel. Two lists are kept apart: shownList_ is what the window
 * draws, lastList_ only decides whether to repaint. The offset is loaded once at start, altered in
 * memory by dragging and written when a drag ends.
 */
#include "voice/overlay/speaker_overlay.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/overlay_window.h"
#include "voice/agent/agent_log.h"
#include "voice/audio/game_focus.h"
#include "voice/overlay/hud_position.h"
#include "voice/overlay/overlay_layout.h"
#include "voice/overlay/speakers.h"

namespace kestrune {

namespace {

constexpr auto kTick = std::chrono::milliseconds(60);

// Everything the panel knows, and what it does with its window at each tick
// and while it is dragged; all on the panel's thread.
class SpeakerPanel final : public OverlayEvents {
 public:
  explicit SpeakerPanel(voiceState& v) : v_(v) {}

  void start(OverlayWindow& window) {
    window_ = &window;
    configDir_ = v_.configDir;
    offset_ = loadHUDOffset(configDir_);
  }

  void tick() {
    OverlayWindow& w = *window_;
    w.dispatchMessages();
    std::vector<speakerActivity> snapshot = snapshotSpeakers(v_);
    const std::optional<ScreenRect> game = foregroundGameRect(v_.sysDir);
    const bool ok = game.has_value();
    // The old rows are held only while a visible panel is dragged or under the pointer and nobody
    // speaks; a new speaker replaces them at once.
    const bool holds =
        visible_ && snapshot.empty() && !shownList_.empty() && ok && (dragging_ || w.pointerInside());
    std::vector<speakerActivity> rows = rowsToShow(std::move(snapshot), ok, visible_, shownList_, holds);
    if (!ok || rows.empty()) {
      // Losing the game window or the last row ends a drag here, and the place reached is saved.
      if (dragging_) endDrag(true);
      hide();
      return;
    }
    const GameRect g{game->left, game->top, game->right, game->bottom};
    // Drawn at the scale of the monitor the game is on.
    const int dpi = w.monitorDpi(*game);
    // If setFont reports failure, fontMade_ stays false and the next tick that gets this far tries
    // again.
    if (dpi != metrics_.dpi || !fontMade_) {
      metrics_ = hudMetrics(dpi);
      fontMade_ = w.setFont(metrics_.fontHeight);
      lastWidth_ = lastHeight_ = 0;  // the rounding again
      lastList_.clear();             // and the text
    }
    const HudMetrics& m = metrics_;
    std::vector<std::string> names;
    for (const speakerActivity& row : rows) names.push_back(row.name);
    const int width = compactWidthFor(w.widestText(names), m);
    const int height = m.rowHeight * static_cast<int>(rows.size());
    if (!panelFits(g, width, height, m)) {
      hide();
      return;
    }
    gameRect_ = g;
    panelWidth_ = width;
    panelHeight_ = height;
    // While it is dragged, the panel stays where the pointer put it.
    const HudOffset at =
        dragging_ && dragPlace_
            ? *dragPlace_
            : panelOffset(g, width, height, offset_ ? std::optional(offsetOnScreen(*offset_, m.dpi)) : std::nullopt, m);
    if (width != lastWidth_ || height != lastHeight_) {
      w.setShape(width, height, m.corner);
      lastWidth_ = width;
      lastHeight_ = height;
    }
    // A hidden panel is repainted on its return even when its rows are the same. shownList_ is set
    // before the repaint because rows() hands it to the window.
    if (rowsChanged(rows, lastList_) || !visible_ || width != shownWidth_) {
      shownWidth_ = width;
      shownList_ = rows;
      w.repaint();
      lastList_ = rows;
    }
    w.place(g.left + static_cast<int>(at.x), g.top + static_cast<int>(at.y), width, height);
    visible_ = true;
  }

  OverlayRows rows() override {
    OverlayRows r;
    for (const speakerActivity& row : shownList_) r.names.push_back(row.name);
    r.width = shownWidth_;
    r.rowHeight = metrics_.rowHeight;
    r.textInset = metrics_.textInset;
    r.separatorInset = metrics_.separatorInset;
    // Integer division: 1 pixel up to 191 DPI, 2 from 192.
    r.lineWidth = std::max(1, metrics_.dpi / 96);
    return r;
  }

  void pressed(ScreenPoint cursor, std::optional<ScreenPoint> windowTopLeft) override {
    if (window_ == nullptr) return;
    dragStartCursor_ = cursor;
    if (windowTopLeft) {
      // The window's real corner is preferred, since a panel without a stored offset sits at the
      // centred default, not at 0, 0.
      dragStartOffset_ = {windowTopLeft->x - gameRect_.left, windowTopLeft->y - gameRect_.top};
    } else {
      dragStartOffset_ = offsetOnScreen(offset_.value_or(HudOffset{}), metrics_.dpi);
    }
    dragging_ = true;
    window_->capturePointer();
  }

  void moved(ScreenPoint cursor) override {
    if (!dragging_ || window_ == nullptr) return;
    const HudOffset wanted{dragStartOffset_.x + (cursor.x - dragStartCursor_.x),
                           dragStartOffset_.y + (cursor.y - dragStartCursor_.y)};
    // Passing the wanted place as the stored one reuses its clamping, which keeps the dragged
    // panel inside the game window.
    const HudOffset at = panelOffset(gameRect_, panelWidth_, panelHeight_, wanted, metrics_);
    offset_ = offsetToSave(at, metrics_.dpi);
    // The pixel place is kept beside the saved units because rounding can shift it: at 120 DPI,
    // 102 pixels save as 82 units, which scale back to 103.
    dragPlace_ = at;
    window_->moveTo(gameRect_.left + static_cast<int>(at.x), gameRect_.top + static_cast<int>(at.y));
  }

  void released() override {
    if (dragging_) endDrag(true);
  }

  void captureLost() override {
    // offset_ keeps the last dragged place for later ticks; only the file is left as it was.
    dragging_ = false;  // nothing saved
    dragPlace_.reset();
  }

 private:
  void endDrag(bool save) {
    // Ended before the capture goes: losing it reports back here
    // (captureLost), with nothing left to end.
    dragging_ = false;
    dragPlace_.reset();
    if (window_ != nullptr) window_->releasePointer();
    // Without a stored offset or any movement offset_ is empty, and the default place is not
    // written.
    if (save && offset_) {
      if (Status st = saveHUDOffset(configDir_, *offset_); !st) {
        agentLog(v_, {"Speaker position not saved:", st.error().message()});
      }
    }
  }

  void hide() {
    if (visible_) window_->hide();
    visible_ = false;
  }

  voiceState& v_;
  OverlayWindow* window_ = nullptr;
  // The measures of the monitor the game is on (the font is made for them).
  HudMetrics metrics_ = hudMetrics(96);
  bool fontMade_ = false;
  std::string configDir_;
  // Where the player put the panel, in 96-DPI units, as saved.
  std::optional<HudOffset> offset_;
  bool dragging_ = false;
  std::optional<HudOffset> dragPlace_;  // in the monitor's pixels, while dragging
  ScreenPoint dragStartCursor_;
  HudOffset dragStartOffset_;
  GameRect gameRect_;
  int panelWidth_ = 0, panelHeight_ = 0;
  std::vector<speakerActivity> shownList_;
  int shownWidth_ = 0;
  bool visible_ = false;
  int lastWidth_ = 0, lastHeight_ = 0;
  std::vector<speakerActivity> lastList_;
};

}  // namespace

void runSpeakerOverlay(voiceState& v, std::stop_token stop) {
  // Declared before the window so that it outlives it: the window is given the panel for its
  // events.
  SpeakerPanel panel(v);
  auto window = openOverlayWindow(panel, kHudMinWidth, kHudRowHeight, kHudAlpha);
  if (!window) {
    agentLog(v, {"Speaker HUD disabled:", window.error().message()});
    return;
  }
  if (*window == nullptr) return;  // no window system
  panel.start(**window);
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    panel.tick();
    next += kTick;
    const auto now = std::chrono::steady_clock::now();
    // After an overrun the schedule restarts from now: a 200 ms tick is followed by one tick at
    // once, not by three to catch up.
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace kestrune
