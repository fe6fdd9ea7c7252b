"""Connecting, the device's identity and immediate I/O through the package,
and what `with` leaves behind."""

import time

import numpy as np
import pytest

import qmx4800


def test_connect_reads_the_identity(start_device):
    device = start_device("--serial", "291", "--model", "QMX-T", "--tag", "BENCH7")
    with qmx4800.Driver(device.address, "127.0.0.1") as d:
        assert d.IsConnected is True and d.is_connected is True
        assert (d.DeviceModel, d.DeviceSN, d.DeviceTag) == ("QMX-T", "291", "BENCH7")
        assert d.sHostIP == device.address
    assert device.wait_for(r"session \d+ closed by the host")


def test_a_driver_made_first_connects_later(device):
    d = qmx4800.Driver()
    try:
        d.Connect("127.0.0.1", device.address)
        assert d.IsConnected
        d.Disconnect()
        assert not d.IsConnected
    finally:
        d.close()


def test_no_device_at_the_address_is_a_qmx_error():
    # A loopback address outside the simulators' block, where nobody serves.
    with pytest.raises(qmx4800.QmxError) as e:
        qmx4800.Driver("127.250.3.7", "127.0.0.1")
    assert (e.value.code, e.value.text) == (206, "No response from device")
    assert e.value.function == "Connect"


def test_newest_values_and_outputs(driver):
    d = driver
    d.ClearICM()
    d.InsertICM(0, 3)
    d.InsertICM(1, 1)
    d.InsertICM(2, 1)
    d.AcqSetup(3, 1000.0)
    signal_map, di_map = np.zeros(2, np.uint16), np.zeros(1, np.uint16)
    d.GetSignalMap(signal_map, di_map)  # filled in place
    assert list(signal_map) == [3, 1] and list(di_map) == [1]
    values, words = np.zeros(2), np.zeros(1, np.uint32)
    status = None
    for _ in range(200):
        status = d.GetLastEx(1, values, words)  # Status, filled in place
        if values[1] != 0:
            break
        time.sleep(0.01)
    assert status == 0 and values[1] > 0  # counter 1: a sample number
    assert -10.0 < values[0] < 10.0
    d.WriteDo(1, 5)
    assert d.ReadDo(1) == 5 and d.ReadBitDo(1, 0) is True and d.ReadBitDo(1, 1) is False
    d.WriteBitDo(1, 1, True)
    assert d.ReadDo(1) == 7
    assert d.ReadBitDiEx(1, 9) == ""
    name, unit, hi, lo = d.GetAiSetup(3)
    assert name == d.AiName[3] and unit == d.AiUnit[3] and (hi, lo) == (d.AiHiLim[3], d.AiLoLim[3])
