#pragma once
// A short text as the glowing digits of a seven-segment display: digits, the letters A to F, a
// dash, a space, a colon and a decimal point, with "blank" colon (";") and point (",") forms that
// keep their width so a blinking colon never moves the digits after it. Glyphs are drawn from
// fixed outlines on a grid 53 units high with y growing upward; the whole text is scaled to fill
// the view (or by fixed factors), optionally slanted, and coloured from one of eight themes: lit
// segments bright, unlit ones dim, with an optional glow.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QStringList>
#include <QTransform>

#include "QVView.h"

class QVSegView : public QVView {
  Q_OBJECT
 public:
  static constexpr int kGlyphHeight = 53;

  explicit QVSegView(QWidget* parent = nullptr);
  ~QVSegView() override;

  // Shows `value` padded with leading spaces to the minimum character count; a null text is
  // ignored. Connect any text signal to this slot to have the display follow it.
  QString value() const { return contents_; }
 public slots:
  void setValue(const QString& value);

 public:
  bool power() const { return powerState_; }
  void setPower(bool on);
  bool glow() const { return glow_; }
  void setGlow(bool glow);
  bool stroke() const { return stroke_; }
  void setStroke(bool stroke);
  // NO: the scales are recomputed at every drawing so that the text fills the view.
  bool freeScale() const { return freeScale_; }
  void setFreeScale(bool freeScale);
  float scaleX() const { return scaleX_; }
  void setScaleX(float scale);
  float scaleY() const { return scaleY_; }
  void setScaleY(float scale);
  float shearX() const { return shearX_; }
  void setShearX(float shear);
  float shearY() const { return shearY_; }
  void setShearY(float shear);
  float strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(float width);

  QColor backgroundOnColor() const { return backOn_; }
  void setBackgroundOnColor(const QColor& color);
  QColor backgroundOffColor() const { return backOff_; }
  void setBackgroundOffColor(const QColor& color);
  QColor segmentOnColor() const { return segmentOn_; }
  void setSegmentOnColor(const QColor& color);
  QColor segmentDimColor() const { return segmentDim_; }
  void setSegmentDimColor(const QColor& color);

  // 0 to 7 set the theme's four colours; any other number is stored and changes no colour.
  int colorTheme() const { return colorTheme_; }
  void setColorTheme(int theme);
  // "Red", "Green", "Blue", "Yellow", "Orange", "Magenta", "Purple", "Gray".
  static QStringList themeNames();

  // Takes effect at the next setValue().
  void setCharacterWidth(quint8 width) { characterWidth_ = width; }
  quint8 characterWidth() const { return static_cast<quint8>(characterWidth_); }
  int widthPadding() const { return widthPadding_; }
  float blurRadius() const { return blurRadius_; }

  // Width of the contents in grid units.
  int computeWidth() const;
  int contentsWidth() const { return contentsWidth_; }
  // The pen's advance after a character, in grid units (0 for characters the display lacks).
  int advanceFor(QChar c) const;
  // Grid units to view points, y upward: scale, then shear.
  QTransform gridTransform() const;

  // Fills `rect` with the background of the current power state and asks for a redraw.
  void clearDisplay(const QRect& rect);

  QString archiveClassName() const override { return QStringLiteral("QVSegView"); }
  void encodeWithCoder(KeyedArchiver& coder) const override;
  void initWithCoder(KeyedUnarchiver& coder) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void commonInit();
  // Draws one glyph at the pen (grid units, y upward) and answers its advance.
  int drawChar(QPainter& painter, QChar c, const QPointF& pen, const QColor& on, const QColor& dim,
               const QTransform& toWidget);
  void drawOutline(QPainter& painter, const QPainterPath& outline, const QPointF& pen, const QColor& color,
                   const QTransform& toWidget);

  bool powerState_ = false;
  QString contents_ = QStringLiteral("----");
  int contentsWidth_ = 0;
  int characterWidth_ = 4;
  QColor backOn_;
  QColor backOff_;
  QColor segmentOn_;
  QColor segmentDim_;
  int colorTheme_ = 0;
  float scaleX_ = 1.0f;
  float scaleY_ = 1.0f;
  float shearX_ = 0.0f;
  float shearY_ = 0.0f;
  bool stroke_ = false;
  bool freeScale_ = true;
  bool glow_ = false;
  float strokeWidth_ = 0.0f;
  int widthPadding_ = 4;
  float blurRadius_ = 16.0f;
};
