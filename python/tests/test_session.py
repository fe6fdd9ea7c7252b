"""Connecting, the device's identity and immediate I/O through the package,
and what `with` leaves behind."""

import time

import numpy as np
import pytest

import qmx4800


def test_connect_reads_the_identity(start_device):
    device = start_device("--serial", "291", "--model", "QMX-T", "--tag", "BENCH7")
    with qmx4800.Driver(device.address, "127.0.0.1") as d:
        assert d.is_connected is True
        assert (d.device_model, d.device_sn, d.device_tag) == ("QMX-T", "291", "BENCH7")
        assert d.s_host_ip == device.address
    assert device.wait_for(r"session \d+ closed by the host")


def test_a_driver_made_first_connects_later(device):
    d = qmx4800.Driver()
    try:
        d.connect("127.0.0.1", device.address)
        assert d.is_connected
        d.disconnect()
        assert not d.is_connected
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
    d.clear_icm()
    d.insert_icm(0, 3)
    d.insert_icm(1, 1)
    d.insert_icm(2, 1)
    d.acq_setup(3, 1000.0)
    signal_map, di_map = np.zeros(2, np.uint16), np.zeros(1, np.uint16)
    d.get_signal_map(signal_map, di_map)  # filled in place
    assert list(signal_map) == [3, 1] and list(di_map) == [1]
    values, words = np.zeros(2), np.zeros(1, np.uint32)
    status = None
    for _ in range(200):
        status = d.get_last_ex(1, values, words)  # Status, filled in place
        if values[1] != 0:
            break
        time.sleep(0.01)
    assert status == 0 and values[1] > 0  # counter 1: a sample number
    assert -10.0 < values[0] < 10.0
    d.write_do(1, 5)
    assert d.read_do(1) == 5 and d.read_bit_do(1, 0) is True and d.read_bit_do(1, 1) is False
    d.write_bit_do(1, 1, True)
    assert d.read_do(1) == 7
    assert d.read_bit_di_ex(1, 9) == ""
    name, unit, hi, lo = d.get_ai_setup(3)
    assert name == d.ai_name[3] and unit == d.ai_unit[3] and (hi, lo) == (d.ai_hi_lim[3], d.ai_lo_lim[3])
