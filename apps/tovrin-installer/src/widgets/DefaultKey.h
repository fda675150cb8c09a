#pragma once
// The default-action key of a screen: Return (and the keypad's Enter) anywhere in the window
// clicks `button`, once per press, but only while the button is shown and enabled (a disabled
// button ignores the key) and no window cover (a panel such as the uninstall confirmation,
// marked with markWindowCover) is shown over the window (there Return does nothing at all). The
// binding lives as long as the button.
class QAbstractButton;
class QWidget;

namespace tovrin::installer {

void bindDefaultKey(QAbstractButton* button);

// Marks `cover` as a panel that, while shown, lies over its whole window and takes its keys.
void markWindowCover(QWidget* cover);
// Whether a shown window cover lies over the window of `anyWidgetOfWindow`.
bool windowCoverShownOver(const QWidget* anyWidgetOfWindow);

}  // namespace tovrin::installer
