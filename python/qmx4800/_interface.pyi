# The members of IVornDriver and the enumerations of the type library, written by
# python3 -m qmx4800._stubgen from the server's type information. Do not edit.
# Driver derives from DriverMembers to a type checker; at run time the same
# members are made from the same table.

from enum import IntEnum
from typing import Protocol, TypeVar

import numpy as np
from numpy.typing import NDArray

_K = TypeVar("_K", contravariant=True)
_V = TypeVar("_V")
_V_co = TypeVar("_V_co", covariant=True)


class _Indexed(Protocol[_K, _V]):
    """A read-write indexed property: p[i], p(i), p[i] = value."""
    def __getitem__(self, key: _K) -> _V: ...
    def __call__(self, *index: int) -> _V: ...
    def __setitem__(self, key: _K, value: _V) -> None: ...


class _IndexedReadOnly(Protocol[_K, _V_co]):
    """A read-only indexed property: p[i], p(i)."""
    def __getitem__(self, key: _K) -> _V_co: ...
    def __call__(self, *index: int) -> _V_co: ...


class StatusCode(IntEnum):
    """The driver's status codes: ieStatus of the type library.

    Members (name = value: help text of the type library):
        ieNoError = 0: No error
        ieBufOverrun = 1: Data acquisition buffer overrun
        ieAcqOff = 2: Data acquisition is not active
        ieWinsock = 3: Winsock error
        ieHostClosed = 4: Conecttion was closed by server
        ieNotConnected = 5: It is not connected to host
        ieInvSafearray = 6: Invalid safearray
        ieStopNotif = 7: Device notified a stop service
        ieAbortNotif = 8: Device notified an abort connection by client inactivity
        ieAcqDone = 9: Programmed samples was acquired
        ecInvChannel = 101: Invalid channel
        ecInvChanType = 102: Invalid channel type
        ecICMfull = 103: Input channel memory is full
        ecInvCtrMode = 104: Invalid counter mode
        ecInvAcqMode = 105: Invalid acquisition mode
        ecNoSignal = 106: No enabled signal
        ecInvSFormat = 151
        ecInvAddrIP = 201: Invalid IP address
        ecWSAbind = 202: Winsock bind error
        ecWSAconnect = 203: Winsock connect error
        ecWSArecv = 204: Winsock revc error
        ecWSAsend = 205: Winsock send error
        ecNoResponse = 206: No response from host
        ecThreadTmout = 207: Thread timeout
    """
    ieNoError = 0
    """No error"""
    ieBufOverrun = 1
    """Data acquisition buffer overrun"""
    ieAcqOff = 2
    """Data acquisition is not active"""
    ieWinsock = 3
    """Winsock error"""
    ieHostClosed = 4
    """Conecttion was closed by server"""
    ieNotConnected = 5
    """It is not connected to host"""
    ieInvSafearray = 6
    """Invalid safearray"""
    ieStopNotif = 7
    """Device notified a stop service"""
    ieAbortNotif = 8
    """Device notified an abort connection by client inactivity"""
    ieAcqDone = 9
    """Programmed samples was acquired"""
    ecInvChannel = 101
    """Invalid channel"""
    ecInvChanType = 102
    """Invalid channel type"""
    ecICMfull = 103
    """Input channel memory is full"""
    ecInvCtrMode = 104
    """Invalid counter mode"""
    ecInvAcqMode = 105
    """Invalid acquisition mode"""
    ecNoSignal = 106
    """No enabled signal"""
    ecInvSFormat = 151
    ecInvAddrIP = 201
    """Invalid IP address"""
    ecWSAbind = 202
    """Winsock bind error"""
    ecWSAconnect = 203
    """Winsock connect error"""
    ecWSArecv = 204
    """Winsock revc error"""
    ecWSAsend = 205
    """Winsock send error"""
    ecNoResponse = 206
    """No response from host"""
    ecThreadTmout = 207
    """Thread timeout"""


class ChanType(IntEnum):
    """The channel types of insert_icm: ieChanType of the type library.

    Members (name = value: help text of the type library):
        ctAi = 0: A/D input, channels 1 to 16
        ctCtr = 1: Counter input, channels 1 to 2
        ctDi = 2: Digital input port, port 1
    """
    ctAi = 0
    """A/D input, channels 1 to 16"""
    ctCtr = 1
    """Counter input, channels 1 to 2"""
    ctDi = 2
    """Digital input port, port 1"""


class AcqMode(IntEnum):
    """The acquisition modes of acq_setup: ieAcqMode of the type library.

    Members (name = value: help text of the type library):
        amStop = 0: Stop the scan
        amAllChannels = 1: Scan every channel at 500 Hz
        amIcmOnePerFrame = 2: Scan the input channel memory, one sample per frame
        amIcm = 3: Scan the input channel memory
    """
    amStop = 0
    """Stop the scan"""
    amAllChannels = 1
    """Scan every channel at 500 Hz"""
    amIcmOnePerFrame = 2
    """Scan the input channel memory, one sample per frame"""
    amIcm = 3
    """Scan the input channel memory"""


class ThreadError(IntEnum):
    """The connection thread's error words, the Status of the sample reads: ieThreadError of the type library.

    Members (name = value: help text of the type library):
        teRingOverrun = 8450: The acquisition buffer overran: samples were lost
        teSocket = 28674: Creating a socket failed
        teBind = 28675: Binding a socket, or reading the acquisition link's address, failed
        teConnect = 28677: Connecting the command link to the device failed
        teRecv = 28680: Querying or reading the command link failed
        teRecvClosed = 28683: Reading the command link returned no data
    """
    teRingOverrun = 8450
    """The acquisition buffer overran: samples were lost"""
    teSocket = 28674
    """Creating a socket failed"""
    teBind = 28675
    """Binding a socket, or reading the acquisition link's address, failed"""
    teConnect = 28677
    """Connecting the command link to the device failed"""
    teRecv = 28680
    """Querying or reading the command link failed"""
    teRecvClosed = 28683
    """Reading the command link returned no data"""


class DriverMembers:
    """The functions and properties of IVornDriver {2EE31418-C0B8-4CB3-A293-A74AD79EE011} as Driver has them."""

    def init_driver(self, s_setup_f_ile: str) -> str:
        """init_driver(s_setup_f_ile) -> str: method InitDriver of IVornDriver (slot 0, DISPID 201).

        Arguments:
            s_setup_f_ile: str (sSetupFIle in/out BSTR)

        Returns:
            s_setup_f_ile: str (sSetupFIle in/out BSTR)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_hw_dlg(self, f_edit: bool) -> None:
        """setup_hw_dlg(f_edit) -> None: method SetupHwDlg of IVornDriver (slot 1, DISPID 202).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_ai_dlg(self, f_edit: bool) -> None:
        """setup_ai_dlg(f_edit) -> None: method SetupAiDlg of IVornDriver (slot 2, DISPID 203).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_ctr_dlg(self, f_edit: bool) -> None:
        """setup_ctr_dlg(f_edit) -> None: method SetupCtrDlg of IVornDriver (slot 3, DISPID 204).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_di_dlg(self, f_edit: bool) -> None:
        """setup_di_dlg(f_edit) -> None: method SetupDiDlg of IVornDriver (slot 4, DISPID 205).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_ao_dlg(self, f_edit: bool) -> None:
        """setup_ao_dlg(f_edit) -> None: method SetupAoDlg of IVornDriver (slot 5, DISPID 206).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def setup_do_dlg(self, f_edit: bool) -> None:
        """setup_do_dlg(f_edit) -> None: method SetupDoDlg of IVornDriver (slot 6, DISPID 207).

        Arguments:
            f_edit: bool (fEdit in BOOL)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def error_code_to_string(self, error_code: int) -> str:
        """error_code_to_string(error_code) -> str: method ErrorCodeToString of IVornDriver (slot 7, DISPID 208).

        Arguments:
            error_code: int (ErrorCode in I2)

        Returns:
            value: str (Value retval BSTR)
        """

    def connect(self, s_pcl_ip: str, s_host_ip: str) -> None:
        """connect(s_pcl_ip, s_host_ip) -> None: method Connect of IVornDriver (slot 8, DISPID 221).

        Arguments:
            s_pcl_ip: str (sPclIP in BSTR)
            s_host_ip: str (sHostIP in BSTR)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def disconnect(self) -> None:
        """disconnect() -> None: method Disconnect of IVornDriver (slot 9, DISPID 222).

        No arguments.

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def query_device_id(self) -> None:
        """query_device_id() -> None: method QueryDeviceID of IVornDriver (slot 10, DISPID 223).

        No arguments.

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def prog_ctr(self, channel: int, mode: int, pre_scaler: int) -> None:
        """prog_ctr(channel, mode, pre_scaler) -> None: method ProgCtr of IVornDriver (slot 11, DISPID 301).

        Arguments:
            channel: int (Channel in I2)
            mode: int (Mode in UI2)
            pre_scaler: int (PreScaler in UI2)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def clear_icm(self) -> None:
        """clear_icm() -> None: method ClearICM of IVornDriver (slot 12, DISPID 302).

        No arguments.

        Returns None.
        """

    def insert_icm(self, chan_type: int, channel: int) -> None:
        """insert_icm(chan_type, channel) -> None: method InsertICM of IVornDriver (slot 13, DISPID 303).

        Arguments:
            chan_type: int (ChanType in UI2)
            channel: int (Channel in I2)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def acq_setup(self, mode: int, fs_user: float) -> float:
        """acq_setup(mode, fs_user) -> float: method AcqSetup of IVornDriver (slot 14, DISPID 304).

        Arguments:
            mode: int (Mode in UI2)
            fs_user: float (FsUser in/out R8)

        Returns:
            fs_user: float (FsUser in/out R8)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def start_capture(self, n_samp_prog: int) -> None:
        """start_capture(n_samp_prog) -> None: method StartCapture of IVornDriver (slot 15, DISPID 305).

        Arguments:
            n_samp_prog: int (nSampProg in I4)

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def stop_capture(self) -> None:
        """stop_capture() -> None: method StopCapture of IVornDriver (slot 16, DISPID 306).

        No arguments.

        Returns None.
        """

    def get_signal_map(self, map: NDArray[np.uint16] | None, di_map: NDArray[np.uint16] | None) -> None:
        """get_signal_map(map, di_map) -> None: method GetSignalMap of IVornDriver (slot 17, DISPID 307).

        Arguments:
            map: NDArray[np.uint16] | None (Map in/out SAFEARRAY(UI2), filled in place (None passes no array))
            di_map: NDArray[np.uint16] | None (DiMap in/out SAFEARRAY(UI2), filled in place (None passes no array))

        Returns None.

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (the code the driver stored).
        """

    def get_samples(self, p_buffer: NDArray[np.float64] | None, p_buffer_di: NDArray[np.uint32] | None) -> tuple[int, int, int, int]:
        """get_samples(p_buffer, p_buffer_di) -> tuple[int, int, int, int]: method GetSamples of IVornDriver (slot 18, DISPID 308).

        Arguments:
            p_buffer: NDArray[np.float64] | None (pBuffer in/out SAFEARRAY(R8), filled in place (None passes no array))
            p_buffer_di: NDArray[np.uint32] | None (pBufferDi in/out SAFEARRAY(UI4), filled in place (None passes no array))

        Returns a tuple, in this order:
            status: int (Status out UI2)
            n_samples: int (nSamples out I4)
            i_last: int (iLast out I4)
            n_samp_got: int (nSampGot out I4)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (its Status output, else the code the driver stored).
        """

    def get_last(self, p_buffer: NDArray[np.float64] | None, p_buffer_di: NDArray[np.uint32] | None) -> int:
        """get_last(p_buffer, p_buffer_di) -> int: method GetLast of IVornDriver (slot 19, DISPID 309).

        Arguments:
            p_buffer: NDArray[np.float64] | None (pBuffer in/out SAFEARRAY(R8), filled in place (None passes no array))
            p_buffer_di: NDArray[np.uint32] | None (pBufferDi in/out SAFEARRAY(UI4), filled in place (None passes no array))

        Returns:
            status: int (Status out UI2)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (its Status output, else the code the driver stored).
        """

    def read_ai(self, channel: int) -> float:
        """read_ai(channel) -> float: method ReadAi of IVornDriver (slot 20, DISPID 321).

        Arguments:
            channel: int (Channel in I2)

        Returns:
            ret_val: float (RetVal retval R8)
        """

    def read_ctr(self, channel: int) -> float:
        """read_ctr(channel) -> float: method ReadCtr of IVornDriver (slot 21, DISPID 322).

        Arguments:
            channel: int (Channel in I2)

        Returns:
            ret_val: float (RetVal retval R8)
        """

    def read_di(self, channel: int) -> int:
        """read_di(channel) -> int: method ReadDi of IVornDriver (slot 22, DISPID 323).

        Arguments:
            channel: int (Channel in I2)

        Returns:
            ret_val: int (RetVal retval UI4)
        """

    def read_bit_di(self, channel: int, bit: int) -> bool:
        """read_bit_di(channel, bit) -> bool: method ReadBitDi of IVornDriver (slot 23, DISPID 324).

        Arguments:
            channel: int (Channel in I2)
            bit: int (Bit in I2)

        Returns:
            ret_val: bool (RetVal retval BOOL)

        RetVal (BOOL) is a reading: false is returned, not raised.
        """

    def read_do(self, channel: int) -> int:
        """read_do(channel) -> int: method ReadDo of IVornDriver (slot 24, DISPID 325).

        Arguments:
            channel: int (Channel in I2)

        Returns:
            ret_val: int (RetVal retval UI4)
        """

    def read_bit_do(self, channel: int, bit: int) -> bool:
        """read_bit_do(channel, bit) -> bool: method ReadBitDo of IVornDriver (slot 25, DISPID 326).

        Arguments:
            channel: int (Channel in I2)
            bit: int (Bit in I2)

        Returns:
            ret_val: bool (RetVal retval BOOL)

        RetVal (BOOL) is a reading: false is returned, not raised.
        """

    def write_do(self, channel: int, value: int) -> None:
        """write_do(channel, value) -> None: method WriteDo of IVornDriver (slot 26, DISPID 327).

        Arguments:
            channel: int (Channel in I2)
            value: int (Value in UI4)

        Returns None.
        """

    def write_bit_do(self, channel: int, bit: int, value: bool) -> None:
        """write_bit_do(channel, bit, value) -> None: method WriteBitDo of IVornDriver (slot 27, DISPID 328).

        Arguments:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
            value: bool (Value in BOOL)

        Returns None.
        """

    def write_ao(self, channel: int, value: float) -> None:
        """write_ao(channel, value) -> None: method WriteAo of IVornDriver (slot 28, DISPID 329).

        Arguments:
            channel: int (Channel in I2)
            value: float (Value in R8)

        Returns None.
        """

    def get_samples_ex(self, sample_format: int, p_buffer: NDArray[np.float64] | None, p_buffer_di: NDArray[np.uint32] | None) -> tuple[int, int, int, int]:
        """get_samples_ex(sample_format, p_buffer, p_buffer_di) -> tuple[int, int, int, int]: method GetSamplesEx of IVornDriver (slot 29, DISPID 311).

        Arguments:
            sample_format: int (SampleFormat in I2)
            p_buffer: NDArray[np.float64] | None (pBuffer in/out SAFEARRAY(R8), filled in place (None passes no array))
            p_buffer_di: NDArray[np.uint32] | None (pBufferDi in/out SAFEARRAY(UI4), filled in place (None passes no array))

        Returns a tuple, in this order:
            status: int (Status out UI2)
            n_samples: int (nSamples out I4)
            i_last: int (iLast out I4)
            n_samp_got: int (nSampGot out I4)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (its Status output, else the code the driver stored).
        """

    def get_last_ex(self, sample_format: int, p_buffer: NDArray[np.float64] | None, p_buffer_di: NDArray[np.uint32] | None) -> int:
        """get_last_ex(sample_format, p_buffer, p_buffer_di) -> int: method GetLastEx of IVornDriver (slot 30, DISPID 312).

        Arguments:
            sample_format: int (SampleFormat in I2)
            p_buffer: NDArray[np.float64] | None (pBuffer in/out SAFEARRAY(R8), filled in place (None passes no array))
            p_buffer_di: NDArray[np.uint32] | None (pBufferDi in/out SAFEARRAY(UI4), filled in place (None passes no array))

        Returns:
            status: int (Status out UI2)

        RetVal (BOOL) is a success flag: false raises QmxError with the status code (its Status output, else the code the driver stored).
        """

    def read_ai_ex(self, channel: int, sample_format: int) -> float:
        """read_ai_ex(channel, sample_format) -> float: method ReadAiEx of IVornDriver (slot 31, DISPID 331).

        Arguments:
            channel: int (Channel in I2)
            sample_format: int (SampleFormat in I2)

        Returns:
            ret_val: float (RetVal retval R8)
        """

    def read_ctr_ex(self, channel: int, sample_format: int) -> float:
        """read_ctr_ex(channel, sample_format) -> float: method ReadCtrEx of IVornDriver (slot 32, DISPID 332).

        Arguments:
            channel: int (Channel in I2)
            sample_format: int (SampleFormat in I2)

        Returns:
            ret_val: float (RetVal retval R8)
        """

    def read_bit_di_ex(self, channel: int, bit: int) -> str:
        """read_bit_di_ex(channel, bit) -> str: method ReadBitDiEx of IVornDriver (slot 33, DISPID 333).

        Arguments:
            channel: int (Channel in I2)
            bit: int (Bit in I2)

        Returns:
            ret_val: str (RetVal retval BSTR)
        """

    def read_bit_do_ex(self, channel: int, bit: int) -> str:
        """read_bit_do_ex(channel, bit) -> str: method ReadBitDoEx of IVornDriver (slot 34, DISPID 334).

        Arguments:
            channel: int (Channel in I2)
            bit: int (Bit in I2)

        Returns:
            ret_val: str (RetVal retval BSTR)
        """

    def write_ao_ex(self, channel: int, sample_format: int, value: float) -> None:
        """write_ao_ex(channel, sample_format, value) -> None: method WriteAoEx of IVornDriver (slot 35, DISPID 335).

        Arguments:
            channel: int (Channel in I2)
            sample_format: int (SampleFormat in I2)
            value: float (Value in R8)

        Returns None.
        """

    def get_sn_prop(self, signal: int) -> tuple[str, str]:
        """get_sn_prop(signal) -> tuple[str, str]: method GetSnProp of IVornDriver (slot 36, DISPID 313).

        Arguments:
            signal: int (Signal in I2)

        Returns a tuple, in this order:
            s_name: str (sName out BSTR)
            s_unit: str (sUnit out BSTR)
        """

    def set_ai_setup(self, channel: int, s_name: str, s_unit: str, hi_lim: float, lo_lim: float) -> None:
        """set_ai_setup(channel, s_name, s_unit, hi_lim, lo_lim) -> None: method SetAiSetup of IVornDriver (slot 37, DISPID 341).

        Arguments:
            channel: int (Channel in I2)
            s_name: str (sName in BSTR)
            s_unit: str (sUnit in BSTR)
            hi_lim: float (HiLim in R8)
            lo_lim: float (LoLim in R8)

        Returns None.
        """

    def get_ai_setup(self, channel: int) -> tuple[str, str, float, float]:
        """get_ai_setup(channel) -> tuple[str, str, float, float]: method GetAiSetup of IVornDriver (slot 38, DISPID 342).

        Arguments:
            channel: int (Channel in I2)

        Returns a tuple, in this order:
            s_name: str (sName out BSTR)
            s_unit: str (sUnit out BSTR)
            hi_lim: float (HiLim out R8)
            lo_lim: float (LoLim out R8)
        """

    def set_ao_setup(self, channel: int, s_name: str, s_unit: str, hi_lim: float, lo_lim: float) -> None:
        """set_ao_setup(channel, s_name, s_unit, hi_lim, lo_lim) -> None: method SetAoSetup of IVornDriver (slot 39, DISPID 343).

        Arguments:
            channel: int (Channel in I2)
            s_name: str (sName in BSTR)
            s_unit: str (sUnit in BSTR)
            hi_lim: float (HiLim in R8)
            lo_lim: float (LoLim in R8)

        Returns None.
        """

    def get_ao_setup(self, channel: int) -> tuple[str, str, float, float]:
        """get_ao_setup(channel) -> tuple[str, str, float, float]: method GetAoSetup of IVornDriver (slot 40, DISPID 344).

        Arguments:
            channel: int (Channel in I2)

        Returns a tuple, in this order:
            s_name: str (sName out BSTR)
            s_unit: str (sUnit out BSTR)
            hi_lim: float (HiLim out R8)
            lo_lim: float (LoLim out R8)
        """

    def set_ctr_setup(self, channel: int, s_name: str, s_unit: str, factor: float) -> None:
        """set_ctr_setup(channel, s_name, s_unit, factor) -> None: method SetCtrSetup of IVornDriver (slot 41, DISPID 345).

        Arguments:
            channel: int (Channel in I2)
            s_name: str (sName in BSTR)
            s_unit: str (sUnit in BSTR)
            factor: float (Factor in R8)

        Returns None.
        """

    def get_ctr_setup(self, channel: int) -> tuple[str, str, float]:
        """get_ctr_setup(channel) -> tuple[str, str, float]: method GetCtrSetup of IVornDriver (slot 42, DISPID 346).

        Arguments:
            channel: int (Channel in I2)

        Returns a tuple, in this order:
            s_name: str (sName out BSTR)
            s_unit: str (sUnit out BSTR)
            factor: float (Factor out R8)
        """

    @property
    def last_error_code(self) -> int:
        """last_error_code: read-only property LastErrorCode of IVornDriver (get slot 43, DISPID 501).

        Value: int (I2).

        d.last_error_code
        """

    @property
    def is_connected(self) -> bool:
        """is_connected: read-only property IsConnected of IVornDriver (get slot 44, DISPID 502).

        Value: bool (BOOL).

        d.is_connected
        """

    @property
    def s_pc_ip(self) -> str:
        """s_pc_ip: read-only property sPcIP of IVornDriver (get slot 45, DISPID 503).

        Value: str (BSTR).

        d.s_pc_ip
        """

    @property
    def s_host_ip(self) -> str:
        """s_host_ip: read-only property sHostIP of IVornDriver (get slot 46, DISPID 504).

        Value: str (BSTR).

        d.s_host_ip
        """

    @property
    def device_model(self) -> str:
        """device_model: read-only property DeviceModel of IVornDriver (get slot 47, DISPID 505).

        Value: str (BSTR).

        d.device_model
        """

    @property
    def device_sn(self) -> str:
        """device_sn: read-only property DeviceSN of IVornDriver (get slot 48, DISPID 506).

        Value: str (BSTR).

        d.device_sn
        """

    @property
    def device_tag(self) -> str:
        """device_tag: read-only property DeviceTag of IVornDriver (get slot 49, DISPID 507).

        Value: str (BSTR).

        d.device_tag
        """

    @property
    def n_ai_channels(self) -> int:
        """n_ai_channels: read-only property nAiChannels of IVornDriver (get slot 50, DISPID 521).

        Value: int (I2).

        d.n_ai_channels
        """

    @property
    def n_ai_range(self) -> int:
        """n_ai_range: read-only property nAiRange of IVornDriver (get slot 51, DISPID 522).

        Value: int (I2).

        d.n_ai_range
        """

    @property
    def ai_range(self) -> _IndexedReadOnly[int, float]:
        """ai_range: read-only indexed property AiRange of IVornDriver (get slot 52, DISPID 523).

        Index:
            index: int (Index in UI2)
        Value: float (R8).

        d.ai_range[index], d.ai_range(index)
        """

    @property
    def ai_range_unit(self) -> _IndexedReadOnly[int, str]:
        """ai_range_unit: read-only indexed property AiRangeUnit of IVornDriver (get slot 53, DISPID 524).

        Index:
            index: int (Index in UI2)
        Value: str (BSTR).

        d.ai_range_unit[index], d.ai_range_unit(index)
        """

    @property
    def ai_range_index(self) -> int:
        """ai_range_index: read-write property AiRangeIndex of IVornDriver (get slot 54, DISPID 525, put slot 55, DISPID 525).

        Value: int (UI2).

        d.ai_range_index, d.ai_range_index = value
        """

    @ai_range_index.setter
    def ai_range_index(self, value: int) -> None: ...

    @property
    def n_ao_channels(self) -> int:
        """n_ao_channels: read-only property nAoChannels of IVornDriver (get slot 56, DISPID 526).

        Value: int (I2).

        d.n_ao_channels
        """

    @property
    def n_ao_range(self) -> int:
        """n_ao_range: read-only property nAoRange of IVornDriver (get slot 57, DISPID 527).

        Value: int (I2).

        d.n_ao_range
        """

    @property
    def ao_range(self) -> _IndexedReadOnly[int, float]:
        """ao_range: read-only indexed property AoRange of IVornDriver (get slot 58, DISPID 528).

        Index:
            index: int (Index in UI2)
        Value: float (R8).

        d.ao_range[index], d.ao_range(index)
        """

    @property
    def ao_range_unit(self) -> _IndexedReadOnly[int, str]:
        """ao_range_unit: read-only indexed property AoRangeUnit of IVornDriver (get slot 59, DISPID 529).

        Index:
            index: int (Index in UI2)
        Value: str (BSTR).

        d.ao_range_unit[index], d.ao_range_unit(index)
        """

    @property
    def ao_range_index(self) -> int:
        """ao_range_index: read-write property AoRangeIndex of IVornDriver (get slot 60, DISPID 530, put slot 61, DISPID 530).

        Value: int (UI2).

        d.ao_range_index, d.ao_range_index = value
        """

    @ao_range_index.setter
    def ao_range_index(self, value: int) -> None: ...

    @property
    def n_ctr_channels(self) -> int:
        """n_ctr_channels: read-only property nCtrChannels of IVornDriver (get slot 62, DISPID 531).

        Value: int (I2).

        d.n_ctr_channels
        """

    @property
    def n_ctr_bits(self) -> int:
        """n_ctr_bits: read-only property nCtrBits of IVornDriver (get slot 63, DISPID 532).

        Value: int (I2).

        d.n_ctr_bits
        """

    @property
    def n_f_resol(self) -> int:
        """n_f_resol: read-only property nFResol of IVornDriver (get slot 64, DISPID 533).

        Value: int (I2).

        d.n_f_resol
        """

    @property
    def f_resol(self) -> _IndexedReadOnly[int, float]:
        """f_resol: read-only indexed property FResol of IVornDriver (get slot 65, DISPID 534).

        Index:
            index: int (Index in UI2)
        Value: float (R8).

        d.f_resol[index], d.f_resol(index)
        """

    @property
    def f_resol_index(self) -> int:
        """f_resol_index: read-write property FResolIndex of IVornDriver (get slot 66, DISPID 535, put slot 67, DISPID 535).

        Value: int (UI2).

        d.f_resol_index, d.f_resol_index = value
        """

    @f_resol_index.setter
    def f_resol_index(self, value: int) -> None: ...

    @property
    def n_t_resol(self) -> int:
        """n_t_resol: read-only property nTResol of IVornDriver (get slot 68, DISPID 536).

        Value: int (I2).

        d.n_t_resol
        """

    @property
    def t_resol(self) -> _IndexedReadOnly[int, float]:
        """t_resol: read-only indexed property TResol of IVornDriver (get slot 69, DISPID 537).

        Index:
            index: int (Index in UI2)
        Value: float (R8).

        d.t_resol[index], d.t_resol(index)
        """

    @property
    def t_resol_index(self) -> int:
        """t_resol_index: read-write property TResolIndex of IVornDriver (get slot 70, DISPID 538, put slot 71, DISPID 538).

        Value: int (UI2).

        d.t_resol_index, d.t_resol_index = value
        """

    @t_resol_index.setter
    def t_resol_index(self, value: int) -> None: ...

    @property
    def n_di_ports(self) -> int:
        """n_di_ports: read-only property nDiPorts of IVornDriver (get slot 72, DISPID 539).

        Value: int (I2).

        d.n_di_ports
        """

    @property
    def n_di_bits(self) -> int:
        """n_di_bits: read-only property nDiBits of IVornDriver (get slot 73, DISPID 540).

        Value: int (I2).

        d.n_di_bits
        """

    @property
    def n_do_ports(self) -> int:
        """n_do_ports: read-only property nDoPorts of IVornDriver (get slot 74, DISPID 541).

        Value: int (I2).

        d.n_do_ports
        """

    @property
    def n_do_bits(self) -> int:
        """n_do_bits: read-only property nDoBits of IVornDriver (get slot 75, DISPID 542).

        Value: int (I2).

        d.n_do_bits
        """

    @property
    def is_acq_on(self) -> bool:
        """is_acq_on: read-only property IsAcqOn of IVornDriver (get slot 76, DISPID 551).

        Value: bool (BOOL).

        d.is_acq_on
        """

    @property
    def sample_freq(self) -> float:
        """sample_freq: read-only property SampleFreq of IVornDriver (get slot 77, DISPID 552).

        Value: float (R8).

        d.sample_freq
        """

    @property
    def n_ai_signals(self) -> int:
        """n_ai_signals: read-only property nAiSignals of IVornDriver (get slot 78, DISPID 553).

        Value: int (I2).

        d.n_ai_signals
        """

    @property
    def n_ctr_signals(self) -> int:
        """n_ctr_signals: read-only property nCtrSignals of IVornDriver (get slot 79, DISPID 554).

        Value: int (I2).

        d.n_ctr_signals
        """

    @property
    def n_di_signals(self) -> int:
        """n_di_signals: read-only property nDiSignals of IVornDriver (get slot 80, DISPID 555).

        Value: int (I2).

        d.n_di_signals
        """

    @property
    def t_sample(self) -> int:
        """t_sample: read-only property tSample of IVornDriver (get slot 81, DISPID 556).

        Value: int (I8).

        d.t_sample
        """

    @property
    def n_samp_prog(self) -> int:
        """n_samp_prog: read-only property nSampProg of IVornDriver (get slot 82, DISPID 557).

        Value: int (I4).

        d.n_samp_prog
        """

    @property
    def n_samples(self) -> int:
        """n_samples: read-only property nSamples of IVornDriver (get slot 83, DISPID 558).

        Value: int (I4).

        d.n_samples
        """

    @property
    def enum_start1(self) -> bool:
        """enum_start1: read-only property EnumStart1 of IVornDriver (get slot 84, DISPID 511).

        Value: bool (BOOL).

        d.enum_start1
        """

    @property
    def ai_name(self) -> _Indexed[int, str]:
        """ai_name: read-write indexed property AiName of IVornDriver (get slot 85, DISPID 601, put slot 86, DISPID 601).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ai_name[channel], d.ai_name(channel), d.ai_name[channel] = value
        """

    @property
    def ai_unit(self) -> _Indexed[int, str]:
        """ai_unit: read-write indexed property AiUnit of IVornDriver (get slot 87, DISPID 602, put slot 88, DISPID 602).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ai_unit[channel], d.ai_unit(channel), d.ai_unit[channel] = value
        """

    @property
    def ai_hi_lim(self) -> _Indexed[int, float]:
        """ai_hi_lim: read-write indexed property AiHiLim of IVornDriver (get slot 89, DISPID 603, put slot 90, DISPID 603).

        Index:
            channel: int (Channel in I2)
        Value: float (R8).

        d.ai_hi_lim[channel], d.ai_hi_lim(channel), d.ai_hi_lim[channel] = value
        """

    @property
    def ai_lo_lim(self) -> _Indexed[int, float]:
        """ai_lo_lim: read-write indexed property AiLoLim of IVornDriver (get slot 91, DISPID 604, put slot 92, DISPID 604).

        Index:
            channel: int (Channel in I2)
        Value: float (R8).

        d.ai_lo_lim[channel], d.ai_lo_lim(channel), d.ai_lo_lim[channel] = value
        """

    @property
    def ctr_name(self) -> _Indexed[int, str]:
        """ctr_name: read-write indexed property CtrName of IVornDriver (get slot 93, DISPID 611, put slot 94, DISPID 611).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ctr_name[channel], d.ctr_name(channel), d.ctr_name[channel] = value
        """

    @property
    def ctr_unit(self) -> _Indexed[int, str]:
        """ctr_unit: read-write indexed property CtrUnit of IVornDriver (get slot 95, DISPID 612, put slot 96, DISPID 612).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ctr_unit[channel], d.ctr_unit(channel), d.ctr_unit[channel] = value
        """

    @property
    def ctr_factor(self) -> _Indexed[int, float]:
        """ctr_factor: read-write indexed property CtrFactor of IVornDriver (get slot 97, DISPID 613, put slot 98, DISPID 613).

        Index:
            channel: int (Channel in I2)
        Value: float (R8).

        d.ctr_factor[channel], d.ctr_factor(channel), d.ctr_factor[channel] = value
        """

    @property
    def di_bit_name(self) -> _Indexed[tuple[int, int], str]:
        """di_bit_name: read-write indexed property DiBitName of IVornDriver (get slot 99, DISPID 621, put slot 100, DISPID 621).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.di_bit_name[channel, bit], d.di_bit_name(channel, bit), d.di_bit_name[channel, bit] = value
        """

    @property
    def di_bit_low(self) -> _Indexed[tuple[int, int], str]:
        """di_bit_low: read-write indexed property DiBitLow of IVornDriver (get slot 101, DISPID 622, put slot 102, DISPID 622).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.di_bit_low[channel, bit], d.di_bit_low(channel, bit), d.di_bit_low[channel, bit] = value
        """

    @property
    def di_bit_high(self) -> _Indexed[tuple[int, int], str]:
        """di_bit_high: read-write indexed property DiBitHigh of IVornDriver (get slot 103, DISPID 623, put slot 104, DISPID 623).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.di_bit_high[channel, bit], d.di_bit_high(channel, bit), d.di_bit_high[channel, bit] = value
        """

    @property
    def ao_name(self) -> _Indexed[int, str]:
        """ao_name: read-write indexed property AoName of IVornDriver (get slot 105, DISPID 631, put slot 106, DISPID 631).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ao_name[channel], d.ao_name(channel), d.ao_name[channel] = value
        """

    @property
    def ao_unit(self) -> _Indexed[int, str]:
        """ao_unit: read-write indexed property AoUnit of IVornDriver (get slot 107, DISPID 632, put slot 108, DISPID 632).

        Index:
            channel: int (Channel in I2)
        Value: str (BSTR).

        d.ao_unit[channel], d.ao_unit(channel), d.ao_unit[channel] = value
        """

    @property
    def ao_hi_lim(self) -> _Indexed[int, float]:
        """ao_hi_lim: read-write indexed property AoHiLim of IVornDriver (get slot 109, DISPID 633, put slot 110, DISPID 633).

        Index:
            channel: int (Channel in I2)
        Value: float (R8).

        d.ao_hi_lim[channel], d.ao_hi_lim(channel), d.ao_hi_lim[channel] = value
        """

    @property
    def ao_lo_lim(self) -> _Indexed[int, float]:
        """ao_lo_lim: read-write indexed property AoLoLim of IVornDriver (get slot 111, DISPID 634, put slot 112, DISPID 634).

        Index:
            channel: int (Channel in I2)
        Value: float (R8).

        d.ao_lo_lim[channel], d.ao_lo_lim(channel), d.ao_lo_lim[channel] = value
        """

    @property
    def do_bit_name(self) -> _Indexed[tuple[int, int], str]:
        """do_bit_name: read-write indexed property DoBitName of IVornDriver (get slot 113, DISPID 641, put slot 114, DISPID 641).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.do_bit_name[channel, bit], d.do_bit_name(channel, bit), d.do_bit_name[channel, bit] = value
        """

    @property
    def do_bit_low(self) -> _Indexed[tuple[int, int], str]:
        """do_bit_low: read-write indexed property DoBitLow of IVornDriver (get slot 115, DISPID 642, put slot 116, DISPID 642).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.do_bit_low[channel, bit], d.do_bit_low(channel, bit), d.do_bit_low[channel, bit] = value
        """

    @property
    def do_bit_high(self) -> _Indexed[tuple[int, int], str]:
        """do_bit_high: read-write indexed property DoBitHigh of IVornDriver (get slot 117, DISPID 643, put slot 118, DISPID 643).

        Index:
            channel: int (Channel in I2)
            bit: int (Bit in I2)
        Value: str (BSTR).

        d.do_bit_high[channel, bit], d.do_bit_high(channel, bit), d.do_bit_high[channel, bit] = value
        """
