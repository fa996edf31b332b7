// The interfaces of the communications server, shared with its clients: connection types,
// connection property numbers, and the custom interfaces (IUnknown-based, every method returns
// an HRESULT) in their slot order.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/types.h"
#include "zelcom/ids.h"

// The transport of a connection: the value of CreateNewConnection and of property 102.
enum tconnectiontypes : int {
  OTASYNCH = 0,  // serial port
  OTTAPI = 1,    // telephony modem
  OTTCP = 2,     // raw TCP
  OTTELNET = 3,
  OTRLOGIN = 4,
  OTFILE = 5,  // a file played as host output
  OTSSH = 6,
};
constexpr int kConnectionTypeCount = 7;

// SSH port-forward kinds (ForwardTypeEnum).
enum ForwardTypeEnum : int { eLocal = 0, eRemote = 1 };

// Connection property numbers (SetPropInt / SetPropString / GetPropInt / GetPropString).
enum ConnectionProperty : int {
  // Common to every connection.
  PROP_PUMP_SIZE = 100,       // int: pump size N of later attachments
  PROP_NAME = 101,            // text: connection name, stored only
  PROP_CONN_TYPE = 102,       // int, read only: the tconnectiontypes value
  PROP_PROBE_TIMEOUT = 103,   // int: seconds, handed to each new pump
  PROP_CHAR_DELAY = 104,      // int: ms after each character (kept for the client)
  PROP_TAB_DELAY = 105,       // int: ms after a TAB
  PROP_LF_DELAY = 106,        // int: ms after a LF
  PROP_OWNER_WINDOW = 107,    // int: owner window, stored only
  PROP_TRACE_ROUTE = 108,     // int: trace route of the module
  PROP_TRACE_MASK = 109,      // int: trace mask of the module
  PROP_TRACE_FILE = 110,      // text: trace log file
  PROP_TRACE_TIMESTAMPS = 111,  // int: timestamps on (2: with milliseconds)
  PROP_CONNECT_TIMEOUT = 112,   // int: seconds a blocking step of an SSH connect or login may take (30)
  // Serial line and modem.
  PROP_SERIAL_PORT = 300,
  PROP_SERIAL_XON = 301,
  PROP_SERIAL_XOFF = 302,
  PROP_SERIAL_LOWAIT = 303,
  PROP_SERIAL_HIWAIT = 304,
  PROP_SERIAL_BAUD = 305,
  PROP_SERIAL_WORDLEN = 306,
  PROP_SERIAL_STOPBITS = 307,
  PROP_SERIAL_PARITY = 308,
  PROP_SERIAL_DTR = 309,
  PROP_SERIAL_RTS = 310,
  PROP_SERIAL_XONXOFF = 311,
  // File.
  PROP_FILE_NAME = 500,
  // TCP family.
  PROP_HOST = 700,            // text: host name or dotted IPv4 address
  PROP_SERVICE = 701,         // text: service name, looked up when the port is -1
  PROP_ADDRESS_FAMILY = 702,  // int: stored only
  PROP_SOCKET_TYPE = 703,     // int: stored only
  PROP_PROTOCOL = 704,        // int: stored only
  PROP_PORT = 705,            // int: host port, -1 = the service name's
  PROP_SOCKET_FLAGS = 706,    // int: 0x2000 binds a privileged local port
  PROP_BREAK_BYTE = 707,      // int: the byte Break sends
  // SSH port forwarding.
  PROP_FWD_LOCAL_PORT = 720,
  PROP_FWD_HOST = 721,
  PROP_FWD_REMOTE_PORT = 722,
  PROP_FWD_TYPE = 723,
  PROP_FWD_CLEAR = 724,
  // Rlogin.
  PROP_RLOGIN_USER = 900,
  PROP_RLOGIN_TERMINAL = 901,
  // Telnet.
  PROP_TELNET_TERMINAL = 1100,
  PROP_TELNET_BINARY = 1101,
  PROP_TELNET_SHOW_NEGOTIATION = 1102,
  PROP_TELNET_PASS_THROUGH = 1103,
  PROP_TELNET_EOR = 1104,
  PROP_TELNET_DEVICE = 1105,
  PROP_TELNET_5250 = 1106,
  PROP_TELNET_3270 = 1107,
  PROP_TELNET_TLS = 1108,
  PROP_TELNET_TN3270E = 1109,      // int, read only: 1 while TN3270E is in effect (the host sent DEVICE-TYPE IS)
  PROP_TELNET_FUNCTIONS = 1110,    // int, read only: the agreed TN3270E functions, bit n = function code n
  PROP_TELNET_TLS_RUNNING = 1111,  // int, read only: 1 once TLS runs on the connection
  // Telephony modem.
  PROP_TAPI_MODEM = 1300,
  PROP_TAPI_NUMBER = 1301,
  PROP_TAPI_CONFIG = 1302,
  PROP_TAPI_ANSWER = 1303,
  // SSH.
  PROP_SSH_TERMINAL = 1500,
  PROP_SSH_USER = 1501,
  PROP_SSH_PASSWORD = 1502,
  PROP_SSH_1503 = 1503,
  PROP_SSH_1504 = 1504,
  PROP_SSH_1505 = 1505,
  PROP_SSH_1506 = 1506,
  PROP_SSH_KEY = 1507,
  // Proxy (TCP family).
  PROP_PROXY_TYPE = 1700,  // <= 0 none, 2 SOCKS4, 3 SOCKS5, 4 SOCKS5 with user and password, other: plain
  PROP_PROXY_HOST = 1701,
  PROP_PROXY_PORT = 1702,
  PROP_PROXY_USER = 1703,
  PROP_PROXY_PASSWORD = 1704,
  PROP_PROXY_1705 = 1705,
};

// Results of the pumps' read operations and of the clients' reads.
constexpr int PUMP_DISCONNECTED = -1;
constexpr int PUMP_CONNECTED = -2;
constexpr int PUMP_BINARY = -3;

struct IDataPump : IUnknown {
  virtual HRESULT GetMemHandle(LONG *hMemory) = 0;
  virtual HRESULT GetPipeName(BSTR *pPipeName) = 0;
  virtual HRESULT RegisterThread(DWORD dwThreadID, DWORD nMsgType) = 0;
  virtual HRESULT OpenIPC() = 0;
  virtual HRESULT CloseIPC() = 0;
  virtual HRESULT GetSharedSize(LONG *nSize) = 0;

 protected:
  ~IDataPump() = default;
};

struct ITConnection : IUnknown {
  virtual HRESULT GetPortableHandle(BSTR *pHandle) = 0;
  virtual HRESULT Init() = 0;
  virtual HRESULT FlushInput() = 0;
  virtual HRESULT FlushOutput() = 0;
  virtual HRESULT Break() = 0;
  virtual HRESULT SendNOP() = 0;
  virtual HRESULT SendIP() = 0;
  virtual HRESULT ChangeWindowSize(LONG x, LONG y) = 0;
  virtual HRESULT Exit() = 0;
  virtual HRESULT GetDataPump(IUnknown **pDataPump) = 0;
  virtual HRESULT SetPropString(LONG nProperty, BSTR strValue) = 0;
  virtual HRESULT Attach(IUnknown **pUnknown) = 0;
  virtual HRESULT BeginIOLoop() = 0;
  virtual HRESULT SetPropInt(LONG nProperty, LONG nValue) = 0;
  virtual HRESULT StopIOLoop() = 0;
  virtual HRESULT IsActive() = 0;
  virtual HRESULT GetPropInt(LONG nProperty, LONG *nValue) = 0;
  virtual HRESULT GetPropString(LONG nProperty, BSTR *pString) = 0;
  virtual HRESULT Detach(IUnknown *pDataPump) = 0;
  virtual HRESULT GetLastError(LONG *nErrorCode) = 0;
  virtual HRESULT SetBinaryMode(LONG bBinaryMode) = 0;
  virtual HRESULT GetFirstDevice(BSTR *pOut) = 0;
  virtual HRESULT GetNextDevice(BSTR *pOut) = 0;
  virtual HRESULT GetStatus(LONG *nValue) = 0;

 protected:
  ~ITConnection() = default;
};

struct IConnectionList : IUnknown {
  virtual HRESULT ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) = 0;
  virtual HRESULT GetEnumerator(LONG *pHandle) = 0;
  virtual HRESULT ReleaseEnumerator(LONG nHandle) = 0;
  virtual HRESULT GetNextConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) = 0;
  virtual HRESULT GetConnectionCount(LONG *pCount) = 0;
  virtual HRESULT GetNextActiveConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) = 0;

 protected:
  ~IConnectionList() = default;
};

struct ITConnectionManager : IUnknown {
  virtual HRESULT CreateNewConnection(LONG tConnectionType, IUnknown **pNewObject) = 0;
  virtual HRESULT ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) = 0;
  virtual HRESULT GetConnectionList(IConnectionList **pList) = 0;
  virtual HRESULT ISSSH() = 0;

 protected:
  ~ITConnectionManager() = default;
};

// Type interfaces of the connection classes.
struct ITTcp : IUnknown {
  // Opens the socket, directly or through the configured proxy: 0 connected, -5 no host
  // name, or a negative failure (the connection's last error tells which).
  virtual HRESULT Connect() = 0;

 protected:
  ~ITTcp() = default;
};

// Sends what the client put in the pump's area B at once, on the calling thread and in order
// with the connection's write thread, so that a typed key does not wait for that thread to
// wake. S_OK: sent (or nothing waited); S_FALSE: left to the write thread (it is sending, or
// the socket would make the caller wait). Connections of the TCP family offer it.
struct ITSendNow : IUnknown {
  virtual HRESULT SendNow() = 0;

 protected:
  ~ITSendNow() = default;
};

// Reads the host's bytes into the pump on the calling thread for a short while (a lease), so
// that a typed key's echo does not wait for the connection's read thread to wake and hand it
// on. While the lease holds, the read thread leaves the socket to the caller, who watches it:
// the two never take from it at once, and the bytes reach the pump in the order they came.
// BeginReadNow answers the socket to watch (S_OK) or refuses (S_FALSE: TLS, stopping).
// ReadNow takes what waits without ever waiting: S_OK bytes went into the pump (*taken, 0
// when nothing was there yet; a whole block of them, more than an echo, also ends the lease),
// S_FALSE the lease ended and the read thread takes what comes (it was reading, the bytes hold
// protocol commands, the stream ended, the pump is full, or the lease ran out). A lease taken
// again while it holds lasts `ms` from then. EndReadNow gives the socket back to the read
// thread.
struct ITReadNow : IUnknown {
  virtual HRESULT BeginReadNow(DWORD ms, LONG *socket) = 0;
  virtual HRESULT ReadNow(LONG *taken) = 0;
  virtual HRESULT EndReadNow() = 0;

 protected:
  ~ITReadNow() = default;
};

struct ITTelnet : IUnknown {
  virtual HRESULT SendEOR() = 0;

 protected:
  ~ITTelnet() = default;
};

struct ITRlogin : IUnknown {
 protected:
  ~ITRlogin() = default;
};

struct ITFile : IUnknown {
 protected:
  ~ITFile() = default;
};

struct ITAsynch : IUnknown {
  virtual HRESULT SetBaud(LONG nBaud) = 0;
  virtual HRESULT SetSerialParms(LONG nUnused) = 0;
  virtual HRESULT SetWordlen(LONG nBits) = 0;
  virtual HRESULT SetStopBits(LONG nStopBits) = 0;
  virtual HRESULT SetParity(LONG nParity) = 0;

 protected:
  ~ITAsynch() = default;
};

struct ITTAPI : IUnknown {
 protected:
  ~ITTAPI() = default;
};

struct ITSSH : IUnknown {
  virtual HRESULT ISSSH() = 0;
  virtual HRESULT AddForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal) = 0;
  virtual HRESULT RemoveForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal) = 0;
  virtual HRESULT get_IsFinished(VARIANT_BOOL *pVal) = 0;

 protected:
  ~ITSSH() = default;
};
