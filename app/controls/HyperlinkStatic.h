// A static text that looks and acts like a web link: blue, underlined, a hand cursor, and a
// click opens its address in the desktop's browser.
#pragma once

#include <QColor>
#include <QLabel>

class HyperlinkStatic : public QLabel {
  Q_OBJECT
 public:
  explicit HyperlinkStatic(QWidget* parent = nullptr);
  // Takes the control over: an empty address is taken from the text, an empty text shows the
  // address; fonts from the control's font, the underlined one in use.
  void Attach(const QString& url);
  void SetUrl(const QString& url) { url_ = url; }
  QString Url() const { return url_; }
  // true: underlined font, otherwise the plain one.
  void SetUnderline(bool underline);
  bool IsHovered() const { return hover_; }
  QColor TextColor() const { return hover_ ? hoverColor_ : linkColor_; }
  // Whether clicks open the address (tests turn it off).
  void SetOpensUrl(bool opens) { opensUrl_ = opens; }

 signals:
  // After the address was opened; the dialog may react.
  void linkClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor linkColor_{0, 0, 255};
  QColor hoverColor_{0, 0, 255};
  bool hover_ = false;
  bool underline_ = true;
  bool opensUrl_ = true;
  QString url_;
};
