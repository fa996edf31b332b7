// Identities of the communications server: its type library, classes and interfaces.
#pragma once

#include "platform/guid.h"

// Declares the identities by which clients and server name the library, its classes and its
// interfaces, with extern so that all users share one definition of each.
extern const GUID LIBID_ZELCOMLib;
extern const GUID GUID_ForwardTypeEnum;

extern const CLSID CLSID_TConnectionManager;
extern const CLSID CLSID_ConnectionList;
extern const CLSID CLSID_DataPump;
extern const CLSID CLSID_TAsynch;
extern const CLSID CLSID_TFile;
extern const CLSID CLSID_TTAPI;
extern const CLSID CLSID_TTcp;
extern const CLSID CLSID_TTelnet;
extern const CLSID CLSID_TRlogin;
extern const CLSID CLSID_TSSH;
extern const CLSID CLSID_TConnection;

// QueryInterface implementations compare the requested id with these, as CDataPump does with
// IID_IDataPump, so both sides need equal values.
extern const IID IID_ITConnectionManager;
extern const IID IID_IConnectionList;
extern const IID IID_ITConnection;
extern const IID IID_IDataPump;
extern const IID IID_ITAsynch;
extern const IID IID_ITFile;
extern const IID IID_ITTAPI;
extern const IID IID_ITTcp;
extern const IID IID_ITTelnet;
extern const IID IID_ITRlogin;
extern const IID IID_ITSSH;
extern const IID IID_ITSendNow;
extern const IID IID_ITReadNow;
