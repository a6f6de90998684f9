#!/usr/bin/env python3
"""Writes the seed corpus of each decoder fuzz target from the tests' fixtures.

The tests keep their station records next to them as data: hex records (QByteArray::fromHex),
line and document texts (string literals, raw strings for the XML and JSON documents). This
script takes those literals out of the named test files, one seed per record and one seed of all
of a file's texts in a row (a whole listing), and writes them into <out>/<target>/. The site
package seeds are real packages: two archives and a database made with Python's sqlite3.

Usage: fuzz_seeds.py <source dir> <out dir>
"""

import hashlib
import json
import os
import re
import sqlite3
import sys
import tempfile

HEX_TARGETS = {
    "davis": ["tests/source/Davis/DavisProtocolTest.cpp", "tests/source/Davis/FakeVantageConsoleTest.cpp"],
    "fineoffset": ["tests/source/FineOffset/FineOffsetProtocolTest.cpp"],
    "wmr100_framer": ["tests/source/OSWMR100/OSWMR100ProtocolTest.cpp", "tests/source/OSWMR100/OSWMR100AgentTest.cpp"],
    "hid_report_descriptor": ["tests/source/USBReportDescriptorTest.cpp", "tests/source/USBHidrawDeviceTest.cpp"],
}
TEXT_TARGETS = {
    "davis": ["tests/source/Davis/FakeVantageConsole.cpp"],
    "kestrel": ["tests/source/Kestrel/KestrelProtocolTest.cpp", "tests/source/Kestrel/FakeKestrelMeter.cpp"],
    "peetbros": ["tests/source/PeetBros/PeetBrosProtocolTest.cpp", "tests/source/PeetBros/FakeUltimeter.cpp"],
    "rainwise_cc3000": ["tests/source/RainWise/RainWiseCC3000ProtocolTest.cpp",
                        "tests/source/RainWise/FakeCC3000Logger.cpp"],
    "rainwise_ws2000": ["tests/source/RainWise/FakeWS2000Logger.cpp",
                        "tests/source/RainWise/RainWiseWS2000AgentTest.cpp"],
    "station_xml": ["tests/source/NetworkStationDocuments.h"],
    "twi": ["tests/source/NetworkStationDocuments.h", "tests/source/TexasWeatherInstruments/TWIProtocolTest.cpp"],
    "weatherhawk600": ["tests/source/NetworkStationDocuments.h", "tests/source/WeatherHawk600/WeatherHawk600Test.cpp"],
    "cws_microserver": ["tests/source/NetworkStationDocuments.h", "tests/source/CWSMicroServer/CWSMicroServerTest.cpp"],
    "weather_underground": ["tests/source/NetworkStationDocuments.h",
                            "tests/source/WeatherUnderground/WUDataSourceTest.cpp"],
    "http_request": ["tests/source/HTTPServer/HTTPServerTest.cpp", "tests/source/HTTPServer/HTTPServerLimitsTest.cpp",
                     "tests/support/HTTPTestClient.cpp"],
}

RAW = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
PLAIN = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
HEX = re.compile(r'(?:fromHex|\bhex)\(\s*((?:"[^"]*"\s*)+)\)')
# FakeWMR100::packet(type, hex("body")): flag, type, body and the 16-bit sum of them.
WMR100_PACKET = re.compile(r'packet\(0x([0-9A-Fa-f]{2}),\s*hex\("([0-9A-Fa-f]*)"\)')


def unescape(text):
    out = bytearray()
    i = 0
    simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8, "f": 12, "v": 11}
    while i < len(text):
        c = text[i]
        if c != "\\" or i + 1 == len(text):
            out += c.encode("utf-8")
            i += 1
            continue
        e = text[i + 1]
        if e == "x":
            m = re.match(r"[0-9A-Fa-f]{1,2}", text[i + 2:])
            if m:
                out.append(int(m.group(0), 16))
                i += 2 + len(m.group(0))
                continue
        if e in "01234567" and re.match(r"[0-7]{1,3}", text[i + 1:]):
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
            continue
        out.append(simple.get(e, ord(e) & 0xFF))
        i += 2
    return bytes(out)


def literals(source):
    found = [m.group(2).encode("utf-8") for m in RAW.finditer(source)]
    without_raw = RAW.sub('""', source)
    without_comments = re.sub(r"//[^\n]*", "", without_raw)
    found += [unescape(m.group(1)) for m in PLAIN.finditer(without_comments)]
    return [f for f in found if len(f) >= 2 and not f.startswith(b"#include")]


def hex_records(source):
    records = []
    for m in HEX.finditer(source):
        digits = "".join(re.findall(r'"([^"]*)"', m.group(1)))
        digits = re.sub(r"[^0-9A-Fa-f]", "", digits)
        if len(digits) >= 2:
            records.append(bytes.fromhex(digits[: len(digits) // 2 * 2]))
    return records


def as_reports(stream):
    """Bytes cut into the 8-byte HID input reports that the WMR100 framer target reads."""
    out = bytearray()
    for i in range(0, len(stream), 7):
        piece = stream[i:i + 7]
        out.append(len(piece))
        out += piece + bytes(7 - len(piece))
    return bytes(out)


def wmr100_packets(source):
    packets = []
    for m in WMR100_PACKET.finditer(source):
        body = bytes([0, int(m.group(1), 16)]) + bytes.fromhex(m.group(2)[: len(m.group(2)) // 2 * 2])
        total = sum(body)
        packets.append(b"\xff\xff" + body + bytes([total & 0xFF, (total >> 8) & 0xFF]))
    return packets


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def archive(objects):
    return json.dumps({"$archiver": "CirroluxKeyedArchive", "$version": 1, "$top": {"root": {"$ref": 0}},
                       "$objects": objects}).encode()


def site_packages(folder):
    version = archive([{"$class": "CXVersionInfo", "cxVersion": "1", "osVersion": "Debian 12"}])
    windows = archive([{"$class": "CXWindowList", "windowControllers": [{"$ref": 1}]},
                       {"$class": "AgentWindowController", "showing": True}])
    frames = archive([{"$class": "CXWindowFrames", "frames": ["{{10, 20}, {300, 200.5}}"]}])
    separator = b"\n--cxsite-entry--\n"
    for kind in ("plain", "hostile", "archive"):
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "weather.db")
            db = sqlite3.connect(path)
            db.executescript("CREATE TABLE outdoorTemperature (time INTEGER, value NUMERIC);"
                             "CREATE INDEX outdoorTemperature_time_index ON outdoorTemperature (time, value);"
                             "INSERT INTO outdoorTemperature VALUES (1700000000, 61.5), (1700000060, 62);"
                             "CREATE TABLE forecast (time INTEGER, value TEXT);"
                             "INSERT INTO forecast VALUES (1700000000, 'Sunny');")
            if kind == "hostile":
                db.executescript("CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"
                                 "CREATE TRIGGER wipe AFTER INSERT ON outdoorTemperature BEGIN DELETE FROM notes; END;"
                                 "CREATE VIEW outdoorHumidity AS SELECT time, value FROM outdoorTemperature;")
            if kind == "archive":
                # The program's other tables, and the statistics that ANALYZE writes beside them.
                db.executescript(
                    "CREATE TABLE ArchiveDownload (seq INTEGER PRIMARY KEY, agent TEXT NOT NULL, stationTime TEXT NOT "
                    "NULL, position INTEGER, content INTEGER, time INTEGER, carried TEXT, cleared INTEGER NOT NULL "
                    "DEFAULT 0);"
                    "CREATE INDEX ArchiveDownloadStamp ON ArchiveDownload (agent, stationTime);"
                    "CREATE INDEX ArchiveDownloadTime ON ArchiveDownload (agent, time);"
                    "CREATE INDEX ArchiveDownloadOrder ON ArchiveDownload (agent, seq);"
                    "INSERT INTO ArchiveDownload (agent, stationTime, position, content, time, carried) VALUES "
                    "('Davis', '2023-11-14 22:10', 7, 2, 1700000000, 'rain');"
                    "CREATE TABLE DavisArchiveRecords (time INTEGER PRIMARY KEY, dayRain REAL, monthRain REAL, "
                    "yearRain REAL);"
                    "CREATE TABLE DavisArchiveDownload (id INTEGER PRIMARY KEY, dateStamp INTEGER NOT NULL, "
                    "timeStamp INTEGER NOT NULL);"
                    "ANALYZE;")
            db.commit()
            db.close()
            with open(path, "rb") as f:
                database = f.read()
        write(folder, separator.join([version, windows, frames, database]))
        # The same with its frames standing for a sparse entry of 4 GB (the size line of the
        # fuzz target's input layout).
        write(folder, separator.join([version, windows, b"--cxsite-size=4294967296--\n" + frames, database]))


def main():
    source_dir, out_dir = sys.argv[1], sys.argv[2]
    for target, files in HEX_TARGETS.items():
        for name in files:
            path = os.path.join(source_dir, name)
            if not os.path.exists(path):
                continue
            source = open(path, encoding="utf-8", errors="replace").read()
            if target == "wmr100_framer":
                packets = wmr100_packets(source)
                for packet in packets:
                    write(os.path.join(out_dir, target), as_reports(packet))
                if packets:
                    write(os.path.join(out_dir, target), as_reports(b"".join(packets)))
                continue
            for record in hex_records(source):
                write(os.path.join(out_dir, target), record)
    for target, files in TEXT_TARGETS.items():
        for name in files:
            path = os.path.join(source_dir, name)
            if not os.path.exists(path):
                continue
            texts = literals(open(path, encoding="utf-8", errors="replace").read())
            for text in texts:
                write(os.path.join(out_dir, target), text)
            if texts:
                write(os.path.join(out_dir, target), b"".join(texts))
    site_packages(os.path.join(out_dir, "site_package"))
    for target in sorted(os.listdir(out_dir)):
        print(f"{target}: {len(os.listdir(os.path.join(out_dir, target)))} seeds")


if __name__ == "__main__":
    main()
