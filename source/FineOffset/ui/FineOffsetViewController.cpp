#include "FineOffsetViewController.h"

#include <QFormLayout>
#include <QSignalBlocker>
#include <QSpinBox>

#include "FineOffset/FineOffsetAgent.h"
#include "Widgets/ui/CXNumberFormatter.h"

FineOffsetViewController::FineOffsetViewController() = default;
FineOffsetViewController::~FineOffsetViewController() = default;

QString FineOffsetViewController::laidOutBanner() const { return tr("WS-1080 / WS-2080 Weather Stations"); }

QString FineOffsetViewController::laidOutDescription() const {
  return tr("This family of wireless touch-screen consoles, made by Fine Offset and sold under several brands, "
            "connects directly to your computer via the USB port.");
}

void FineOffsetViewController::addSettings(QFormLayout& form, QWidget* pane) {
  loggingIntervalBox_ = new CXNumberSpinBox(tr("The logging interval"),
                                             CXNumberFormatter::Range::wholeNumbers(1, kMaxLoggingIntervalMinutes), pane);
  loggingIntervalBox_->setObjectName(QStringLiteral("loggingIntervalBox"));
  loggingIntervalBox_->setSuffix(tr(" min"));
  loggingIntervalBox_->setMaximumWidth(120);
  loggingIntervalBox_->setToolTip(tr("How often the console stores a history record; set in the console when its memory is next cleared."));
  form.addRow(tr("Console logging interval:"), loggingIntervalBox_);
  connect(loggingIntervalBox_, &QSpinBox::valueChanged, this, &FineOffsetViewController::loggingIntervalChanged);
}

void FineOffsetViewController::awakeFromNib() {
  USBStationViewController::awakeFromNib();
  if (!loggingIntervalBox_) return;
  auto* console = qobject_cast<FineOffsetAgent*>(agent());
  loggingIntervalBox_->setEnabled(console != nullptr);
  if (!console) return;
  const QSignalBlocker quiet(loggingIntervalBox_);
  loggingIntervalBox_->setValue(int(qBound<qint64>(1, console->recordingIntervalInMinutes(), qint64(kMaxLoggingIntervalMinutes))));
}

void FineOffsetViewController::loggingIntervalChanged(int minutes) {
  if (auto* console = qobject_cast<FineOffsetAgent*>(agent())) console->setRecordingIntervalInMinutes(minutes);
}
