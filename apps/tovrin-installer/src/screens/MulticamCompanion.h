#pragma once
// The guide in the docked companion window while the user adds the multi-camera shortcuts in
// one Premiere installation (the setup's active one). From the top:
//   the key cap "Enable" over the key it goes on (the active installation's enableKey once it is
//   ready, else its suggestedKey; no key label without one);
//   one of three faces:
//     ready    "Multi-cam is ready." and "Next" (Return), fading in;
//     steps    (the dialog was seen, or given up on) the rows below, leading-aligned;
//     waiting  (still trying) "Opening Premiere…";
//   "Set up later" while not ready.
// Step rows, in order, each shown when its condition holds:
//   opened is false        "In Premiere, open" over the menu path Premiere (or "Premiere (Beta)"
//                          for the beta channel) › "Keyboard Shortcuts..."
//   nothing known missing, or Enable missing
//                          "Search for" [Multi-Camera]; "Drag" [Enable] "onto" [F<n>] (or "onto
//                          any free key" without a suggested key)
//   cameras missing        "Search for" [Select Camera]; "Drag each Select Camera onto its
//                          number: 1, 2."
//   always                 "Then click" [OK]
//   modes is true          "Keep Mode set to Edit."
// The rows follow every poll of the setup, so they disappear one after another as the user
// assigns the shortcuts.
//
// The glow around Premiere's front window: once `opened` is known (on its change, and when the
// companion is first shown) and the setup has a tracker, the tracker feeds the glow's follow()
// and the glow shows; readiness switches it to its finishing look; hiding the companion hides
// it; "Next" and "Set up later" fade it out first and then run `finished` / `later`. Next acts
// once per ready face (a second press while the glow fades or the next installation is looked
// for does nothing).
//
// Owned by the multi-camera screen, one per active installation.
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "MulticamSetup.h"
#include "ui/Clock.h"

namespace tovrin {
class ActionButton;
class LinkButton;
}
namespace tovrin::glow {
class AppWindowTracker;
class GlowOverlay;
}

namespace tovrin::ui {
class SpringTween;
}

namespace tovrin::installer {

class MulticamKey;

class MulticamCompanion : public QWidget {
  Q_OBJECT
 public:
  enum class Face { waiting, steps, ready };

  // One row of the steps face: texts, chips and menu paths, left to right (a menu path alone
  // on its row).
  struct Item {
    enum class Kind { text, chip, menuPath };
    Kind kind = Kind::text;
    QStringList values;  // one text or chip label; the menu path's items
    bool operator==(const Item&) const = default;
  };
  struct Row {
    enum class Style { plain, secondary, hint };
    std::vector<Item> items;
    Style style = Style::plain;
    bool operator==(const Row&) const = default;
  };

  static constexpr double kReadyResponse_s = 0.45;
  static constexpr double kReadyDamping = 0.9;

  MulticamCompanion(MulticamSetup& setup, std::function<void()> finished, std::function<void()> later,
                    std::unique_ptr<glow::GlowOverlay> glow, ui::Clock& clock, QWidget* parent = nullptr);
  ~MulticamCompanion() override;

  // The face and rows for these values of the setup.
  static Face faceFor(const std::optional<MulticamInstall>& active, const std::optional<bool>& opened);
  static std::vector<Row> rowsFor(const std::optional<MulticamInstall>& active, const std::optional<bool>& opened);
  // The key label the key cap shows.
  static std::optional<QString> keyFor(const std::optional<MulticamInstall>& active);

  // The appPath it was made for (empty without an active installation).
  const std::string& identity() const { return identity_; }
  Face face() const { return face_; }
  const std::vector<Row>& rows() const { return rows_; }
  glow::GlowOverlay& glow() const { return *glow_; }

  // The parts, for tests (null when their face is not shown).
  MulticamKey* keyCap() const { return key_; }
  QWidget* guide() const { return guide_; }
  ActionButton* nextButton() const { return next_; }
  LinkButton* laterLink() const { return later_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void rebuildGuide();
  void watchGlow();

  MulticamSetup& setup_;
  std::function<void()> finished_;
  std::function<void()> laterAction_;
  std::unique_ptr<glow::GlowOverlay> glow_;
  std::string identity_;
  Face face_ = Face::waiting;
  std::vector<Row> rows_;
  bool ready_ = false;
  bool nextPressed_ = false;
  int openedKnown_ = -1;  // last presence of `opened` acted on; -1 before the first showing
  MulticamKey* key_ = nullptr;
  QWidget* guideHolder_ = nullptr;
  QWidget* guide_ = nullptr;
  ActionButton* next_ = nullptr;
  QWidget* laterBox_ = nullptr;
  LinkButton* later_ = nullptr;
  std::unique_ptr<ui::SpringTween> readySpring_;
  QPointer<glow::AppWindowTracker> fedTracker_;  // the tracker feeding this glow
};

}  // namespace tovrin::installer
