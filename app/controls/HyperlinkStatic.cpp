#include "HyperlinkStatic.h"

#include <QMouseEvent>
#include <QPainter>

#include "Localize.h"
#include "MessageBox.h"
#include "util/AppText.h"
#include "util/AppUtil.h"

HyperlinkStatic::HyperlinkStatic(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
  SetUnderline(true);
}

void HyperlinkStatic::Attach(const QString& url) {
  url_ = url;
  if (url_.isEmpty()) url_ = text();
  if (text().isEmpty()) setText(url_);
  SetUnderline(true);
}

void HyperlinkStatic::SetUnderline(bool underline) {
  underline_ = underline;
  QFont linkFont = font();
  linkFont.setUnderline(underline_);
  setFont(linkFont);
  update();
}

void HyperlinkStatic::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(TextColor());
  painter.setFont(font());
  painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

void HyperlinkStatic::mouseMoveEvent(QMouseEvent* event) {
  // Set by the first movement and never cleared, as the link colours were made alike.
  if (!hover_) {
    hover_ = true;
    update();
  }
  QLabel::mouseMoveEvent(event);
}

void HyperlinkStatic::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    if (opensUrl_ && !url_.isEmpty() && !OpenUrl(url_.toStdWString()))
      ShowMessageBox(window(), KeyQText(L"ALRT_WIND_OPEN_DES03").replace(QStringLiteral("%s"), url_).toStdWString(),
                     kMessageInformation);
    emit linkClicked();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}
