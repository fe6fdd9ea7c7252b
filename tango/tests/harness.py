"""Running QMX4800DS for a test or a demonstration: the built automation
server registered in a registry, simulated devices on free loopback
addresses, a device server with TANGO's file database listening on one of
those addresses only, and PyTango clients that reach it without a database
server (tango://ADDR:PORT/dom/fam/member#dbase=no).

QMX_BUILD_DIR names the build tree (default: build/release of this source
tree); ctest sets it.
"""

import os
import socket
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("QMX_BUILD_DIR") or os.path.join(SOURCE, "build", "release"))
SIM = os.path.join(BUILD, "sim", "qmx4800-sim")
REGSVR = os.path.join(BUILD, "automation", "qmx-regsvr")
SERVER = os.path.join(BUILD, "driver", "typelib", "libVornQMX4800.so")
DS = os.path.join(BUILD, "tango", "QMX4800DS")

sys.path.insert(0, os.path.join(SOURCE, "sim"))
from simulated_device import (  # noqa: E402,F401  (the harness's users take them from here)
    DEADLINE_SECONDS, Process, SimulatedDevice, wait_until)

BLOCK_FORMAT = "qmx4800.block.1"
HEADER = struct.Struct("<QIHH")


def register(registry):
    """The built automation server, registered in the registry directory."""
    os.makedirs(registry, exist_ok=True)
    os.environ["QMX_REGISTRY"] = registry
    r = subprocess.run([REGSVR, "register", "--user", SERVER], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise RuntimeError("qmx-regsvr register failed: " + r.stderr)


def free_port(address):
    """A TCP port free on the address now (the address is the caller's own)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def file_database(path, instance, devices):
    """TANGO's file database for one server instance: devices maps a device
    name to its properties (lists for array properties)."""
    lines = ['QMX4800DS/%s/DEVICE/QMX4800: %s' % (instance, ", ".join('"%s"' % d for d in devices))]
    for name, props in devices.items():
        for key, value in props.items():
            if isinstance(value, (list, tuple)):
                value = ",".join(str(v) for v in value)
            elif isinstance(value, bool):
                value = "true" if value else "false"
            lines.append("%s->%s: %s" % (name, key, value))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class DeviceServer(Process):
    """QMX4800DS listening on address:port only: with a file database written
    for the devices, or, with tango_host, registered in that TANGO database
    (devices None: already registered there)."""

    def __init__(self, address, devices, instance="test", port=None, directory=None,
                 tango_host=None):
        self.directory = directory or tempfile.mkdtemp(prefix="qmx-tango-")
        os.makedirs(self.directory, exist_ok=True)
        self.address = address
        self.port = port or free_port(address)
        endpoint = ["-ORBendPoint", "giop:tcp:%s:%d" % (address, self.port)]
        if tango_host is None:
            self.database = os.path.join(self.directory, instance + ".db")
            file_database(self.database, instance, devices)
            Process.__init__(self, [DS, instance, "-file=" + self.database, *endpoint])
        else:
            self.database = None
            Process.__init__(self, [DS, instance, *endpoint],
                             env=dict(os.environ, TANGO_HOST=tango_host))
        if not wait_until(lambda: "Ready to accept request" in self.output() or not self.running()) \
                or not self.running():
            out = self.output()
            self.stop()
            raise RuntimeError("QMX4800DS did not start:\n" + out)

    def url(self, device):
        return "tango://%s:%d/%s#dbase=no" % (self.address, self.port, device)

    def proxy(self, device, timeout_ms=10000):
        import tango
        d = tango.DeviceProxy(self.url(device))
        d.set_timeout_millis(timeout_ms)
        return d


def wait_state(device, *states, deadline=DEADLINE_SECONDS):
    """Waits until the device is in one of the states; returns the last one."""
    wait_until(lambda: device.state() in states, deadline, 0.05)
    return device.state()


def decode_block(value):
    """(first, rows, values as rows x signals, DI words as rows x words) of a
    Samples value, or None for the empty value before the first push."""
    fmt, data = value
    assert fmt == BLOCK_FORMAT
    if len(data) == 0:
        return None
    data = bytes(data)
    first, rows, nv, nd = HEADER.unpack_from(data, 0)
    assert len(data) == HEADER.size + rows * (8 * nv + 4 * nd)
    values = struct.unpack_from("<%dd" % (rows * nv), data, HEADER.size)
    words = struct.unpack_from("<%dI" % (rows * nd), data, HEADER.size + 8 * rows * nv)
    return (first, rows,
            [values[r * nv:(r + 1) * nv] for r in range(rows)],
            [words[r * nd:(r + 1) * nd] for r in range(rows)])


class BlockCollector:
    """A Samples subscriber: the blocks it received, in order, and the errors."""

    def __init__(self):
        self.blocks = []
        self.errors = []

    def __call__(self, event):
        if event.err:
            self.errors.append(event.errors[0].reason)
            return
        block = decode_block(event.attr_value.value)
        if block is not None:
            self.blocks.append(block)

    def rows(self):
        return sum(b[1] for b in self.blocks)

    def gaps(self, since=0):
        """Places where a block does not start where the one before ended,
        counting from the first block whose first sample is since."""
        out = []
        expected = None
        for first, rows, _, _ in self.blocks:
            if expected is None:
                if first != since:
                    continue
            elif first != expected:
                out.append((expected, first))
            expected = first + rows
        return out


MARIADBD = "/usr/sbin/mariadbd"
INSTALL_DB = "/usr/bin/mariadb-install-db"
MARIADB = "/usr/bin/mariadb"
DATABASEDS = "/usr/lib/tango/DataBaseds"
# The TANGO schema as Debian's tango-db loads it (its dbconfig-common script).
TANGO_SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"


def skip_without_database():
    """Skips the calling test module where MariaDB or tango-db is missing."""
    import pytest
    if not all(os.path.exists(p) for p in (MARIADBD, INSTALL_DB, DATABASEDS, TANGO_SCHEMA)):
        pytest.skip("MariaDB or tango-db is not installed", allow_module_level=True)


class TangoDatabase:
    """A private TANGO database: MariaDB with its own data directory, socket
    and loopback port (no system service), the TANGO schema loaded with the
    tango-db package's own script, and DataBaseds on a loopback port.
    host is the TANGO_HOST of it."""

    def __init__(self, address, directory):
        self.directory = directory
        self.processes = []
        data = os.path.join(directory, "mysql")
        self.socket = os.path.join(directory, "mysql.sock")
        r = subprocess.run([INSTALL_DB, "--no-defaults", "--datadir=" + data, "--user=root",
                            "--skip-test-db", "--auth-root-authentication-method=socket"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            raise RuntimeError("mariadb-install-db failed:\n" + r.stdout)
        sql_port = free_port(address)
        self.mariadb = Process([MARIADBD, "--no-defaults", "--datadir=" + data,
                                "--socket=" + self.socket, "--bind-address=" + address,
                                "--port=%d" % sql_port, "--user=root", "--skip-log-bin",
                                "--pid-file=" + os.path.join(directory, "mariadbd.pid")])
        self.processes.append(self.mariadb)
        if not wait_until(lambda: "ready for connections" in self.mariadb.output()
                          or not self.mariadb.running()) or not self.mariadb.running():
            self.stop()
            raise RuntimeError("mariadbd did not start:\n" + self.mariadb.output())
        self.sql("CREATE DATABASE tango; CREATE USER 'tango'@'%' IDENTIFIED BY 'tango'; "
                 "GRANT ALL ON tango.* TO 'tango'@'%';")
        with open(TANGO_SCHEMA) as schema:
            # The script sources its parts by absolute paths.
            r = subprocess.run([MARIADB, "--no-defaults", "--socket=" + self.socket, "-u", "root",
                                "tango"], stdin=schema, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            self.stop()
            raise RuntimeError("the TANGO schema did not load:\n" + r.stdout)
        port = free_port(address)
        self.host = "%s:%d" % (address, port)
        env = dict(os.environ, MYSQL_USER="tango", MYSQL_PASSWORD="tango",
                   MYSQL_HOST="%s:%d" % (address, sql_port), MYSQL_DATABASE="tango",
                   TANGO_HOST=self.host)
        self.databaseds = Process([DATABASEDS, "2", "-ORBendPoint",
                                   "giop:tcp:%s:%d" % (address, port)], env=env)
        self.processes.append(self.databaseds)
        if not wait_until(lambda: "Ready to accept request" in self.databaseds.output()
                          or not self.databaseds.running()) or not self.databaseds.running():
            out = self.databaseds.output()
            self.stop()
            raise RuntimeError("DataBaseds did not start:\n" + out)

    def sql(self, statements):
        subprocess.run([MARIADB, "--no-defaults", "--socket=" + self.socket, "-u", "root",
                        "-e", statements], check=True)

    def register(self, instance, devices):
        """Registers QMX4800DS/instance with its devices and their properties."""
        import tango
        db = tango.Database(*self.host.split(":"))
        for name, props in devices.items():
            info = tango.DbDevInfo()
            info.name, info._class, info.server = name, "QMX4800", "QMX4800DS/" + instance
            db.add_device(info)
            db.put_device_property(name, {
                k: [str(x) for x in v] if isinstance(v, (list, tuple))
                else ["true" if v is True else "false" if v is False else str(v)]
                for k, v in props.items()})

    def stop(self):
        for p in reversed(self.processes):
            p.stop()
