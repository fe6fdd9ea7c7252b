"""The interface as the package reads it from the object's type information,
checked against the C header written from the server's own table; the names,
errors and object lifetime of Driver without a device."""

import enum
import inspect
import os
import re
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import qmx4800
from qmx4800._enums import ENUMERATIONS
from qmx4800._members import members as member_table, success_flag
from qmx4800._reader import check_sample_format
from qmx4800._typeinfo import Function, Param, TypeInfoError
from conftest import HEADER, RUNTIME, SOURCE
from qmx4800._runtime import VT_BOOL

C_TYPES = {"SHORT": "I2", "USHORT": "UI2", "LONG": "I4", "ULONG": "UI4", "LONGLONG": "I8",
           "double": "R8", "VARIANT_BOOL": "BOOL", "BSTR": "BSTR"}


def header_functions():
    """(slot, dispid, name, [(parameter, type)]) of every function in the C++
    view of the generated header."""
    rows = []
    pattern = re.compile(r"virtual HRESULT (\w+)\(([^)]*)\) = 0; /\* slot (\d+), DISPID (\d+) \*/")
    with open(HEADER) as f:
        for m in pattern.finditer(f.read()):
            params = []
            for decl in filter(None, (a.strip() for a in m.group(2).split(","))):
                if decl == "void":
                    continue
                ctype, pname = decl.rsplit(" ", 1)
                params.append((pname, ctype))
            rows.append((int(m.group(3)), int(m.group(4)), m.group(1), params))
    return rows


def table_type(p):
    if p.is_array:
        return "SAFEARRAY**"
    base = {v: k for k, v in C_TYPES.items()}[repr(p).split()[-1]]
    return base + ("*" if p.by_ref else "")


@pytest.fixture
def driver_object():
    with qmx4800.Driver() as d:
        yield d


def test_table_from_type_information_matches_the_header(driver_object):
    functions = driver_object.interface.functions
    expected = header_functions()
    assert len(functions) == len(expected) == 119
    for f, (slot, dispid, name, params) in zip(functions, expected):
        prefix = {"get": "get_", "put": "put_", "method": ""}[f.kind]
        assert (f.slot, f.dispid, prefix + f.name) == (slot, dispid, name)
        assert [table_type(p) for p in f.params] == [t for _, t in params], name
        if f.kind != "put":  # a put's value is unnamed in the type information
            assert [p.name for p in f.params] == [n for n, _ in params], name


@pytest.mark.parametrize("name, snake", [
    ("GetSamplesEx", "get_samples_ex"), ("nAiChannels", "n_ai_channels"), ("sPcIP", "s_pc_ip"),
    ("IsAcqOn", "is_acq_on"), ("EnumStart1", "enum_start1"), ("InsertICM", "insert_icm"),
    ("DeviceSN", "device_sn"), ("FResolIndex", "f_resol_index"), ("tSample", "t_sample")])
def test_snake_case_names(name, snake):
    assert qmx4800.snake_case(name) == snake


def test_every_function_is_one_member_and_collisions_are_refused(driver_object):
    iface = driver_object.interface
    members = iface.members
    assert sorted({f.name for f in iface.functions}) == sorted(m.interface_name
                                                               for m in members.values())
    kinds = {m.kind for m in members.values()}
    assert kinds == {"method", "property", "indexed"}
    assert (members["ao_range_index"].get, members["ao_range_index"].put) == (
        iface.gets["AoRangeIndex"], iface.puts["AoRangeIndex"])
    assert iface.canonical("insert_icm") == "InsertICM" == iface.canonical("InsertICM")
    assert iface.renamed["sPcIP"] == "s_pc_ip"
    # The load-time checks: a name Driver has already, two functions on one
    # name, two parameters on one name.
    with pytest.raises(qmx4800.TypeInfoError, match="Driver already has"):
        member_table(iface.functions, reserved={"insert_icm"})
    connect = iface.methods["Connect"]
    with pytest.raises(qmx4800.TypeInfoError, match="would both be connect"):
        member_table(list(iface.functions) + [connect])
    clash = Function(0, 0, "method", "Clash", [Param("nX", "in", 2, None, False),
                                                 Param("n_X", "in", 2, None, False)])
    with pytest.raises(qmx4800.TypeInfoError, match="two parameters"):
        member_table([clash])


def test_members_carry_signatures_and_docstrings_from_the_type_information(driver_object):
    d = driver_object
    assert str(inspect.signature(d.insert_icm)) == \
        "(chan_type: 'int', channel: 'int') -> 'None'"
    assert str(inspect.signature(d.get_ai_setup)) == \
        "(channel: 'int') -> 'tuple[str, str, float, float]'"
    doc = d.insert_icm.__doc__
    assert "method InsertICM of IVornDriver (slot 13, DISPID 303)" in doc
    assert "chan_type: int (ChanType in UI2)" in doc and "success flag" in doc
    assert "is a reading: false is returned" in d.read_bit_do.__doc__
    assert "pBuffer in/out SAFEARRAY(R8), filled in place" in d.get_last_ex.__doc__
    assert "Returns a tuple" in d.get_ai_setup.__doc__
    sample_freq = qmx4800.Driver.sample_freq.__doc__
    assert sample_freq.startswith("sample_freq: read-only property SampleFreq") and \
        "float (R8)" in sample_freq
    assert "d.ai_name[channel] = value" in qmx4800.Driver.ai_name.__doc__
    assert "d.di_bit_high[channel, bit]" in qmx4800.Driver.di_bit_high.__doc__
    assert qmx4800.Driver.insert_icm.__qualname__ == "Driver.insert_icm"


OLD_NAMES = [
    ("InsertICM", lambda d: d.InsertICM(0, 1), None),
    ("SampleFreq", lambda d: d.SampleFreq, 100.0),
    ("nAiChannels", lambda d: d.nAiChannels, 16),
    ("AiRange", lambda d: d.AiRange[0], -10.0),
    ("AoRangeIndex", lambda d: setattr(d, "AoRangeIndex", 1) or d.ao_range_index, 1),
    ("ChanType", lambda d: d.insert_icm(ChanType=1, Channel=1), None),
    ("Index", lambda d: d.ai_range(Index=0), -10.0),
]


@pytest.mark.parametrize("old, use, result", OLD_NAMES, ids=[o for o, _, _ in OLD_NAMES])
def test_the_interfaces_own_names_still_work_and_warn_at_the_callers_line(driver_object, old,
                                                                            use, result):
    with pytest.warns(DeprecationWarning, match=old) as record:
        assert use(driver_object) == result
    assert {os.path.basename(w.filename) for w in record} == {"test_interface.py"}
    # call() takes the interface's names as they are, without a warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert driver_object.call("ErrorCodeToString", 0) == "No error"
        assert driver_object.call("error_code_to_string", error_code=0) == "No error"


@pytest.mark.parametrize("name", ENUMERATIONS)
def test_enumerations_are_the_type_librarys(driver_object, name):
    cls = getattr(qmx4800, name)
    library_name = ENUMERATIONS[name][0]
    assert issubclass(cls, enum.IntEnum) and cls.__name__ == name and cls.__module__ == "qmx4800"
    assert {int(c): (c.name, c.__doc__) for c in cls} == \
        driver_object.interface.enumerations[library_name] != {}
    assert library_name in cls.__doc__
    assert name not in qmx4800.__all__


def test_enumeration_members_and_help_texts():
    status, chan, mode, thread = (qmx4800.StatusCode, qmx4800.ChanType, qmx4800.AcqMode,
                                  qmx4800.ThreadError)
    assert status.ecNoResponse == 206 and status(103).name == "ecICMfull"
    assert status.ecICMfull.__doc__ == "Input channel memory is full"
    assert "ecNoResponse = 206: No response from host" in status.__doc__
    assert [(c.name, int(c)) for c in chan] == [("ctAi", 0), ("ctCtr", 1), ("ctDi", 2)]
    assert (mode.amStop, mode.amIcm) == (0, 3) and mode(2).name == "amIcmOnePerFrame"
    assert thread.teRingOverrun == 0x2102 and thread(0x700B).name == "teRecvClosed"
    assert thread.teConnect.__doc__ == "Connecting the command link to the device failed"


def test_sample_format_is_checked_against_the_type_library(driver_object):
    library = driver_object.interface.enumerations["ieSampleFormat"]
    # The members took the library's help texts as docstrings.
    assert {int(f): f.__doc__ for f in qmx4800.SampleFormat} == \
        {value: help_text for value, (_, help_text) in library.items()}
    assert [(library[f][0], f.name) for f in qmx4800.SampleFormat] == \
        [("sfNormalised", "NORM"), ("sfVoltsOrCounts", "VOLTS"), ("sfEngineering", "ENG")]
    check_sample_format(None)  # a type library without it: nothing to check
    for drifted in [{0: ("sfNormalised", ""), 1: ("sfEngineering", ""),
                     2: ("sfVoltsOrCounts", "")},
                    {0: ("sfNormalised", ""), 1: ("sfVoltsOrCounts", ""),
                     3: ("sfEngineering", "")},
                    {**library, 3: ("sfRaw", "")},
                    {0: ("sfNormalised", ""), 1: ("sfVoltsOrCounts", "")}]:
        with pytest.raises(TypeInfoError, match="ieSampleFormat"):
            check_sample_format(drifted)
    assert qmx4800.SampleFormat.NORM.__doc__ == library[0][1]  # left as it was


def test_every_exception_and_warning_is_exported():
    own = {}
    for name, module in sys.modules.items():
        if name.startswith("qmx4800."):
            own.update({k: v for k, v in vars(module).items() if isinstance(v, type)
                        and issubclass(v, BaseException) and v.__module__ == name})
    assert {"QmxError", "AutomationError", "NotInstalledError", "RuntimeNotFound",
            "TypeInfoError", "ThreadErrorWarning"} <= set(own)
    for name, cls in own.items():
        assert name in qmx4800.__all__ and getattr(qmx4800, name) is cls, name


def test_status_texts_and_names(driver_object):
    d = driver_object
    cases = [(0, "No error", "ieNoError"), (2, "Data acquisiton is off", "ieAcqOff"),
             (103, "Inpput channel memory is full", "ecICMfull"),
             (151, "Invalid sample format", "ecInvSFormat"),
             (206, "No response from device", "ecNoResponse"), (10, "Unknow error", None),
             (-1, "Unknow error", None)]
    for code, text, name in cases:
        assert d.error_code_to_string(code) == text
        assert d.error_code_to_string(error_code=code) == text
        assert d.status_name(code) == name
        assert d.status_text(code) == (text if code else "failed without a status code")
    # The connection thread's error words are no status codes: their texts
    # and names are ieThreadError's.
    for code, text, name in [
            (0x2102, "The acquisition buffer overran: samples were lost", "teRingOverrun"),
            (0x700B, "Reading the command link returned no data", "teRecvClosed"),
            (0x7004, "Unknow error", None)]:
        assert (d.status_text(code), d.status_name(code)) == (text, name)


@pytest.mark.parametrize("code, cls", [(206, "StatusCode"), (0x7005, "ThreadError"),
                                       (0x7004, None), (10, None)])
def test_a_qmx_errors_code_is_a_member_of_its_enumeration(driver_object, code, cls):
    for made in (qmx4800.QmxError(code, "text", "GetSamplesEx"),
                 qmx4800.ThreadErrorWarning(code, "text", "read_samples")):
        if cls is None:
            assert type(made.code) is int and made.code == code
        else:
            assert made.code is getattr(qmx4800, cls)(code)


@pytest.mark.parametrize("call, code, text", [
    (lambda d: d.insert_icm(0, 17), 101, "Invalid channel"),
    (lambda d: d.insert_icm(3, 1), 102, "Invalid channel type"),
    (lambda d: d.acq_setup(3, 1000.0), 5, "Not connected"),
    (lambda d: d.get_last_ex(0, np.zeros(4), np.zeros(1, np.uint32)), 5, "Not connected"),
])
def test_failures_raise_qmx_error_with_code_and_text(driver_object, call, code, text):
    d = driver_object
    with pytest.raises(qmx4800.QmxError) as e:
        call(d)
    assert (e.value.code, e.value.text) == (code, text)
    assert e.value.code is qmx4800.StatusCode(code) and e.value.code.name == e.value.name
    assert str(code) in str(e.value) and text in str(e.value)
    # The stored code was taken with the failure: a later failure without a
    # code of its own cannot report this one.
    assert d.last_error_code == 0


def test_a_full_channel_memory_is_reported_as_such(driver_object):
    d = driver_object
    for _ in range(20):
        d.insert_icm(0, 1)
    with pytest.raises(qmx4800.QmxError) as e:
        d.insert_icm(1, 1)
    assert e.value.code == 103 and e.value.name == "ecICMfull"


def test_properties_methods_and_indexed_properties(driver_object):
    d = driver_object
    assert d.sample_freq == 100.0
    assert d.is_connected is False and d.device_model == ""
    assert d.n_ai_channels == 16 and d.n_ctr_channels == 2 and d.enum_start1 is True
    assert d.ai_range[0] == -10.0 and d.ai_range(index=0) == -10.0
    assert d.init_driver("no such file") == "no such file"  # in/out, left as it was
    d.ao_range_index = 1
    assert d.ao_range_index == 1
    d.ao_range_index = 0
    assert d.ao_range_index == 0
    d.ai_name[3] = "Pressure"
    assert d.ai_name[3] == "Pressure" and d.ai_name(channel=3) == "Pressure"
    d.ai_range_index = 1  # the A/D has one range: the put keeps 0
    assert d.ai_range_index == 0
    assert d.read_bit_do(1, 5) is False  # a value, not a failure
    assert d.read_ai(17) == 0.0
    with pytest.raises(AttributeError):
        d.is_connected = True
    with pytest.raises(AttributeError):
        d.NoSuchThing
    with pytest.raises(AttributeError):
        d.insert_icm = None  # a method stays one
    with pytest.raises(AttributeError):
        d.ai_range[0] = 1.0  # read-only
    with pytest.raises(TypeError):
        d.insert_icm(0)
    assert "insert_icm" in dir(d) and "InsertICM" not in dir(d)


def test_arrays_that_cannot_be_filled_in_place_are_refused(driver_object):
    d = driver_object
    with pytest.raises(TypeError):
        d.get_last_ex(0, np.zeros(4, np.float32), np.zeros(1, np.uint32))
    with pytest.raises(ValueError):
        d.get_last_ex(0, np.zeros((4, 4))[:, 1], np.zeros(1, np.uint32))
    frozen = np.zeros(4)
    frozen.flags.writeable = False
    with pytest.raises(ValueError):
        d.get_last_ex(0, frozen, np.zeros(1, np.uint32))


def test_calls_from_another_thread_are_refused(driver_object):
    errors = []

    def other():
        try:
            driver_object.n_ai_channels
        except qmx4800.AutomationError as e:
            errors.append(e)

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert len(errors) == 1 and errors[0].name == "RPC_E_WRONG_THREAD"
    # An HRESULT is no status code: it has a name of its own.
    assert errors[0].code is None and errors[0].hresult == 0x8001010E
    assert "0x8001010E" in str(errors[0])


def test_with_releases_the_object():
    with qmx4800.Driver() as d:
        assert d.is_connected is False
    assert "released" in repr(d)
    with pytest.raises(ValueError):
        d.clear_icm()
    d.close()  # twice is harmless


def run_python(code, **env):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          cwd=os.path.join(SOURCE, "python"), env=dict(os.environ, **env))


def test_an_unregistered_driver_is_reported_as_not_installed(tmp_path):
    r = run_python("import qmx4800\n"
                   "try:\n    qmx4800.Driver()\n"
                   "except qmx4800.NotInstalledError as e:\n    print(e.text)\n",
                   QMX_REGISTRY=str(tmp_path))
    assert r.stdout.strip() == "QMX4800 driver is not installed.", r.stderr
    # A star import needs no driver; StatusCode does, on first use.
    r = run_python("from qmx4800 import *\nprint(QmxError.__name__)\n"
                   "import qmx4800\ntry:\n    qmx4800.StatusCode\n"
                   "except NotInstalledError:\n    print('not installed')\n",
                   QMX_REGISTRY=str(tmp_path))
    assert r.stdout.splitlines() == ["QmxError", "not installed"], r.stderr


def test_status_codes_on_first_use_without_a_driver_object():
    r = run_python("import qmx4800\nprint(repr(qmx4800.StatusCode.ecNoResponse))")
    assert r.stdout.strip() == "<StatusCode.ecNoResponse: 206>", r.stderr


def test_the_runtime_is_found_by_variable_then_build_tree(tmp_path):
    r = run_python("import qmx4800._runtime as r; print(r.runtime().path)",
                   QMX4800_RUNTIME=os.path.dirname(RUNTIME))
    assert r.stdout.strip() == RUNTIME, r.stderr
    r = run_python("import qmx4800._runtime as r; r.runtime()",
                   QMX4800_RUNTIME=str(tmp_path / "nothing.so"))
    assert "nothing.so" in r.stderr and "QMX4800_RUNTIME" in r.stderr


@pytest.fixture
def dispatch_pointer():
    """An IDispatch of a new VornDriver, made through the runtime alone."""
    from qmx4800 import _runtime
    rt = _runtime.runtime()
    hr, clsid = rt.clsid("VornQMX4800.VornDriver")
    assert hr == 0
    hr, obj = rt.create(clsid, rt.guid("{00020400-0000-0000-C000-000000000046}"))
    assert hr == 0 and obj
    yield rt, obj
    import ctypes
    ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p)(_runtime.vtable(obj)[2])(obj)


def header_enumerations():
    """{name: [(member, value)]} of the typedef enums of the generated header."""
    with open(HEADER) as f:
        text = f.read()
    enums = {}
    for m in re.finditer(r"typedef enum (\w+) \{(.*?)\} \1;", text, re.S):
        body = re.sub(r"/\*.*?\*/", "", m.group(2), flags=re.S)
        members = [tuple(p.strip() for p in item.split("=")) for item in body.split(",")]
        enums[m.group(1)] = [(name, int(value, 0)) for name, value in members]
    return enums


def test_enumerations_from_type_information_match_the_header(dispatch_pointer):
    from qmx4800._typeinfo import read_enumerations
    enums = read_enumerations(*dispatch_pointer)
    assert list(enums) == ["ieStatus", "ieChanType", "ieAcqMode", "ieSampleFormat",
                           "ieThreadError"]
    header = header_enumerations()
    assert {name: [(m, v) for m, v, _ in members] for name, members in enums.items()} == header
    assert ("teRingOverrun", 0x2102, "The acquisition buffer overran: samples were lost") \
        in enums["ieThreadError"]
    assert ("ctDi", 2, "Digital input port, port 1") in enums["ieChanType"]
    assert enums["ieAcqMode"][1] == ("amAllChannels", 1, "Scan every channel at 500 Hz")
    assert ("sfVoltsOrCounts", 1, "Volts for A/D inputs, counts for counters") \
        in enums["ieSampleFormat"]
    assert ("ecInvSFormat", 151, "") in enums["ieStatus"]


def test_value_results_from_type_information(dispatch_pointer):
    from qmx4800._typeinfo import read_interface
    rt, obj = dispatch_pointer
    functions, statuses = read_interface(rt, obj, rt.guid("{2EE31418-C0B8-4CB3-A293-A74AD79EE011}"))
    assert statuses[151] == ("ecInvSFormat", "")
    by_name = {(f.kind, f.name): f for f in functions}
    # The methods whose BOOL retval is a reading, not the operation's success.
    readings = {f.name for f in functions
                if f.kind == "method" and f.value_result and f.params[-1].vt == VT_BOOL}
    assert readings == {"ReadBitDi", "ReadBitDo"}
    for kind, name, value in [("method", "ReadAi", True), ("method", "ErrorCodeToString", True),
                              ("method", "Connect", False), ("method", "InsertICM", False),
                              ("method", "ClearICM", False), ("get", "IsConnected", True),
                              ("get", "AiRangeIndex", True), ("put", "AiRangeIndex", False)]:
        assert by_name[kind, name].value_result is value, name
    assert all(f.value_result for f in functions if f.kind == "get")


def test_a_success_flag_is_a_bool_retval_not_marked_as_a_value(driver_object):
    methods = driver_object.interface.methods
    flags = {name: success_flag(methods[name])
             for name in ("ReadBitDi", "ReadBitDo", "Connect", "InsertICM", "ReadAi")}
    assert flags == {"ReadBitDi": False, "ReadBitDo": False, "Connect": True,
                     "InsertICM": True, "ReadAi": False}
    assert "is a reading: false is returned" in driver_object.read_bit_di.__doc__
    assert "is a success flag" in driver_object.connect.__doc__
    # The mark alone decides: the same function marked the other way.
    bit = methods["ReadBitDi"]
    for value_result in (False, True):
        fn = Function(bit.slot, bit.dispid, bit.kind, bit.name, bit.params, value_result)
        assert success_flag(fn) is not value_result
