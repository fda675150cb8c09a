#pragma once
// The default-action key of a screen: Return (and the keypad's Enter) anywhere in the window
// clicks `button`, once per press, but only while the button is shown and enabled (a disabled
// button ignores the key) and no uninstall confirmation lies over the window (there Return does
// nothing at all). The binding lives as long as the button.
class QAbstractButton;
class QWidget;

namespace tovrin::installer {

void bindDefaultKey(QAbstractButton* button);

// Whether a shown uninstall confirmation covers `window` (any widget of it).
bool confirmationShownOver(const QWidget* anyWidgetOfWindow);

}  // namespace tovrin::installer
