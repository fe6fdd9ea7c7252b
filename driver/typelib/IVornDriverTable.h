#pragma once
// IVornDriver, the dual interface of VornDriver: its 119 functions in
// function-table order (slot 0 follows the 7 functions of IUnknown and
// IDispatch), each with its DISPID, its kind and its parameters written as
// "Name direction type" (direction in, out, in/out or out retval; type I2, UI2,
// I4, UI4, I8, R8, BOOL, BSTR or SAFEARRAY(type); "(unnamed)" is the value of
// a property put). A method's BOOL retval reports the operation's success;
// "out retval value" marks one that is a reading instead. Every other retval
// (a property's, a number, a text) is a value anyway.
//
// This list is the one source of the interface: the function table and its
// thunks, GetIDsOfNames and Invoke, the type information, the C header and the
// IDL are all made from it (InterfaceTable.h reads it), so they cannot drift.
//
// X(slot, dispid, kind, name, parameters)

// clang-format off
#define QMX_IVORNDRIVER_FUNCTIONS(X) \
  X(0, 201, Method, InitDriver, "sSetupFIle in/out BSTR, RetVal out retval BOOL") \
  X(1, 202, Method, SetupHwDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(2, 203, Method, SetupAiDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(3, 204, Method, SetupCtrDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(4, 205, Method, SetupDiDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(5, 206, Method, SetupAoDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(6, 207, Method, SetupDoDlg, "fEdit in BOOL, RetVal out retval BOOL") \
  X(7, 208, Method, ErrorCodeToString, "ErrorCode in I2, Value out retval BSTR") \
  X(8, 221, Method, Connect, "sPclIP in BSTR, sHostIP in BSTR, RetVal out retval BOOL") \
  X(9, 222, Method, Disconnect, "RetVal out retval BOOL") \
  X(10, 223, Method, QueryDeviceID, "RetVal out retval BOOL") \
  X(11, 301, Method, ProgCtr, "Channel in I2, Mode in UI2, PreScaler in UI2, RetVal out retval BOOL") \
  X(12, 302, Method, ClearICM, "") \
  X(13, 303, Method, InsertICM, "ChanType in UI2, Channel in I2, RetVal out retval BOOL") \
  X(14, 304, Method, AcqSetup, "Mode in UI2, FsUser in/out R8, RetVal out retval BOOL") \
  X(15, 305, Method, StartCapture, "nSampProg in I4, RetVal out retval BOOL") \
  X(16, 306, Method, StopCapture, "") \
  X(17, 307, Method, GetSignalMap, "Map in/out SAFEARRAY(UI2), DiMap in/out SAFEARRAY(UI2), RetVal out retval BOOL") \
  X(18, 308, Method, GetSamples, "Status out UI2, nSamples out I4, iLast out I4, nSampGot out I4, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL") \
  X(19, 309, Method, GetLast, "Status out UI2, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL") \
  X(20, 321, Method, ReadAi, "Channel in I2, RetVal out retval R8") \
  X(21, 322, Method, ReadCtr, "Channel in I2, RetVal out retval R8") \
  X(22, 323, Method, ReadDi, "Channel in I2, RetVal out retval UI4") \
  X(23, 324, Method, ReadBitDi, "Channel in I2, Bit in I2, RetVal out retval value BOOL") \
  X(24, 325, Method, ReadDo, "Channel in I2, RetVal out retval UI4") \
  X(25, 326, Method, ReadBitDo, "Channel in I2, Bit in I2, RetVal out retval value BOOL") \
  X(26, 327, Method, WriteDo, "Channel in I2, Value in UI4") \
  X(27, 328, Method, WriteBitDo, "Channel in I2, Bit in I2, Value in BOOL") \
  X(28, 329, Method, WriteAo, "Channel in I2, Value in R8") \
  X(29, 311, Method, GetSamplesEx, "Status out UI2, SampleFormat in I2, nSamples out I4, iLast out I4, nSampGot out I4, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL") \
  X(30, 312, Method, GetLastEx, "Status out UI2, SampleFormat in I2, pBuffer in/out SAFEARRAY(R8), pBufferDi in/out SAFEARRAY(UI4), RetVal out retval BOOL") \
  X(31, 331, Method, ReadAiEx, "Channel in I2, SampleFormat in I2, RetVal out retval R8") \
  X(32, 332, Method, ReadCtrEx, "Channel in I2, SampleFormat in I2, RetVal out retval R8") \
  X(33, 333, Method, ReadBitDiEx, "Channel in I2, Bit in I2, RetVal out retval BSTR") \
  X(34, 334, Method, ReadBitDoEx, "Channel in I2, Bit in I2, RetVal out retval BSTR") \
  X(35, 335, Method, WriteAoEx, "Channel in I2, SampleFormat in I2, Value in R8") \
  X(36, 313, Method, GetSnProp, "Signal in I2, sName out BSTR, sUnit out BSTR") \
  X(37, 341, Method, SetAiSetup, "Channel in I2, sName in BSTR, sUnit in BSTR, HiLim in R8, LoLim in R8") \
  X(38, 342, Method, GetAiSetup, "Channel in I2, sName out BSTR, sUnit out BSTR, HiLim out R8, LoLim out R8") \
  X(39, 343, Method, SetAoSetup, "Channel in I2, sName in BSTR, sUnit in BSTR, HiLim in R8, LoLim in R8") \
  X(40, 344, Method, GetAoSetup, "Channel in I2, sName out BSTR, sUnit out BSTR, HiLim out R8, LoLim out R8") \
  X(41, 345, Method, SetCtrSetup, "Channel in I2, sName in BSTR, sUnit in BSTR, Factor in R8") \
  X(42, 346, Method, GetCtrSetup, "Channel in I2, sName out BSTR, sUnit out BSTR, Factor out R8") \
  X(43, 501, Get, LastErrorCode, "Value out retval I2") \
  X(44, 502, Get, IsConnected, "Value out retval BOOL") \
  X(45, 503, Get, sPcIP, "Value out retval BSTR") \
  X(46, 504, Get, sHostIP, "Value out retval BSTR") \
  X(47, 505, Get, DeviceModel, "Value out retval BSTR") \
  X(48, 506, Get, DeviceSN, "Value out retval BSTR") \
  X(49, 507, Get, DeviceTag, "Value out retval BSTR") \
  X(50, 521, Get, nAiChannels, "Value out retval I2") \
  X(51, 522, Get, nAiRange, "Value out retval I2") \
  X(52, 523, Get, AiRange, "Index in UI2, Value out retval R8") \
  X(53, 524, Get, AiRangeUnit, "Index in UI2, Value out retval BSTR") \
  X(54, 525, Get, AiRangeIndex, "Value out retval UI2") \
  X(55, 525, Put, AiRangeIndex, "(unnamed) in UI2") \
  X(56, 526, Get, nAoChannels, "Value out retval I2") \
  X(57, 527, Get, nAoRange, "Value out retval I2") \
  X(58, 528, Get, AoRange, "Index in UI2, Value out retval R8") \
  X(59, 529, Get, AoRangeUnit, "Index in UI2, Value out retval BSTR") \
  X(60, 530, Get, AoRangeIndex, "Value out retval UI2") \
  X(61, 530, Put, AoRangeIndex, "(unnamed) in UI2") \
  X(62, 531, Get, nCtrChannels, "Value out retval I2") \
  X(63, 532, Get, nCtrBits, "Value out retval I2") \
  X(64, 533, Get, nFResol, "Value out retval I2") \
  X(65, 534, Get, FResol, "Index in UI2, Value out retval R8") \
  X(66, 535, Get, FResolIndex, "Value out retval UI2") \
  X(67, 535, Put, FResolIndex, "(unnamed) in UI2") \
  X(68, 536, Get, nTResol, "Value out retval I2") \
  X(69, 537, Get, TResol, "Index in UI2, Value out retval R8") \
  X(70, 538, Get, TResolIndex, "Value out retval UI2") \
  X(71, 538, Put, TResolIndex, "(unnamed) in UI2") \
  X(72, 539, Get, nDiPorts, "Value out retval I2") \
  X(73, 540, Get, nDiBits, "Value out retval I2") \
  X(74, 541, Get, nDoPorts, "Value out retval I2") \
  X(75, 542, Get, nDoBits, "Value out retval I2") \
  X(76, 551, Get, IsAcqOn, "Value out retval BOOL") \
  X(77, 552, Get, SampleFreq, "Value out retval R8") \
  X(78, 553, Get, nAiSignals, "Value out retval I2") \
  X(79, 554, Get, nCtrSignals, "Value out retval I2") \
  X(80, 555, Get, nDiSignals, "Value out retval I2") \
  X(81, 556, Get, tSample, "Value out retval I8") \
  X(82, 557, Get, nSampProg, "Value out retval I4") \
  X(83, 558, Get, nSamples, "Value out retval I4") \
  X(84, 511, Get, EnumStart1, "Value out retval BOOL") \
  X(85, 601, Get, AiName, "Channel in I2, Value out retval BSTR") \
  X(86, 601, Put, AiName, "Channel in I2, (unnamed) in BSTR") \
  X(87, 602, Get, AiUnit, "Channel in I2, Value out retval BSTR") \
  X(88, 602, Put, AiUnit, "Channel in I2, (unnamed) in BSTR") \
  X(89, 603, Get, AiHiLim, "Channel in I2, Value out retval R8") \
  X(90, 603, Put, AiHiLim, "Channel in I2, (unnamed) in R8") \
  X(91, 604, Get, AiLoLim, "Channel in I2, Value out retval R8") \
  X(92, 604, Put, AiLoLim, "Channel in I2, (unnamed) in R8") \
  X(93, 611, Get, CtrName, "Channel in I2, Value out retval BSTR") \
  X(94, 611, Put, CtrName, "Channel in I2, (unnamed) in BSTR") \
  X(95, 612, Get, CtrUnit, "Channel in I2, Value out retval BSTR") \
  X(96, 612, Put, CtrUnit, "Channel in I2, (unnamed) in BSTR") \
  X(97, 613, Get, CtrFactor, "Channel in I2, Value out retval R8") \
  X(98, 613, Put, CtrFactor, "Channel in I2, (unnamed) in R8") \
  X(99, 621, Get, DiBitName, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(100, 621, Put, DiBitName, "Channel in I2, Bit in I2, (unnamed) in BSTR") \
  X(101, 622, Get, DiBitLow, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(102, 622, Put, DiBitLow, "Channel in I2, Bit in I2, (unnamed) in BSTR") \
  X(103, 623, Get, DiBitHigh, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(104, 623, Put, DiBitHigh, "Channel in I2, Bit in I2, (unnamed) in BSTR") \
  X(105, 631, Get, AoName, "Channel in I2, Value out retval BSTR") \
  X(106, 631, Put, AoName, "Channel in I2, (unnamed) in BSTR") \
  X(107, 632, Get, AoUnit, "Channel in I2, Value out retval BSTR") \
  X(108, 632, Put, AoUnit, "Channel in I2, (unnamed) in BSTR") \
  X(109, 633, Get, AoHiLim, "Channel in I2, Value out retval R8") \
  X(110, 633, Put, AoHiLim, "Channel in I2, (unnamed) in R8") \
  X(111, 634, Get, AoLoLim, "Channel in I2, Value out retval R8") \
  X(112, 634, Put, AoLoLim, "Channel in I2, (unnamed) in R8") \
  X(113, 641, Get, DoBitName, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(114, 641, Put, DoBitName, "Channel in I2, Bit in I2, (unnamed) in BSTR") \
  X(115, 642, Get, DoBitLow, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(116, 642, Put, DoBitLow, "Channel in I2, Bit in I2, (unnamed) in BSTR") \
  X(117, 643, Get, DoBitHigh, "Channel in I2, Bit in I2, Value out retval BSTR") \
  X(118, 643, Put, DoBitHigh, "Channel in I2, Bit in I2, (unnamed) in BSTR")
// clang-format on
