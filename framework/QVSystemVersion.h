#pragma once
// The system facts the application object answers for crash reports and support requests: the
// system version text, the hardware model identifier and the physical processor count.

#include <QByteArray>
#include <QString>
#include <optional>

namespace QVSystemVersion {

// The Linux system's name and kernel version, such as "Debian GNU/Linux 12 (bookworm), kernel 6.1.0".
QString getSystemOSVersion();
// The hardware model identifier (at most 255 bytes); "Unknown" when it cannot be read.
QString getSystemType();
// The number of physical processor cores as decimal text; "Unknown" when it cannot be read.
QString getNumberOfCPUs();

// Physical cores as distinct (package, core) pairs: from the topology files under a folder laid
// out as /sys/devices/system/cpu ("cpuN/topology/physical_package_id" and "core_id"), or from the
// "physical id" and "core id" lines of a /proc/cpuinfo text. None when no pair is found.
std::optional<int> physicalCoreCountFromTopology(const QString& cpuFolder);
std::optional<int> physicalCoreCountFromCpuInfo(const QByteArray& cpuInfo);

}  // namespace QVSystemVersion
