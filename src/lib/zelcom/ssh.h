// SSH connections: an SSH-2 session (a pty and shell, the SFTP subsystem or a remote command,
// as the command text asks) presented to the client as a
// byte stream. The whole session runs on the write thread; questions (user name, host key,
// password, passphrase, keyboard-interactive prompts) are asked inside the data stream and
// answered by the bytes the client types up to Enter.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "zelcom/sshsession.h"
#include "zelcom/tcp.h"

class CTSSH : public CTTcp, public ITSSH, private zelcom::SshPrompter {
public:
    static constexpr int kForwardSlots = 30;
    static constexpr LONG kConnectFailed = 971;

    CTSSH();
    ~CTSSH() override;
    ZEL_CONNECTION_IUNKNOWN

    // ITConnection
    HRESULT Init() override;
    HRESULT Break() override;
    HRESULT IsActive() override;
    HRESULT ChangeWindowSize(LONG x, LONG y) override;
    HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
    HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
    HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
    int StopReadThread() override;
    int StopWriteThread() override;
    int SignalWriteThread() override;
    BYTE *FilterOutbound(BYTE *data, int *length) override;
    int ReadLoopEntry() override;
    int WriteLoopEntry() override;
    // Not offered (see QueryTypeInterface); a caller that has it anyway leaves the bytes to
    // the write loop.
    HRESULT SendNow() override { return S_FALSE; }

    // ITSSH
    HRESULT ISSSH() override { return S_OK; }
    HRESULT AddForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal) override;
    HRESULT RemoveForward(LONG LocalPort, LONG RemotePort, BSTR RemoteHost, LONG ForwardType, LONG *pVal) override;
    HRESULT get_IsFinished(VARIANT_BOOL *pVal) override;

    // The folder of known_hosts and the default identities.
    std::string GetSshFolder() const;
    // Local ports listening for forwards while the session runs (tests).
    std::vector<int> ListeningPorts() const;

protected:
    void *QueryTypeInterface(REFIID riid) override;

private:
    struct ForwardEntry {
        int localPort = 0;
        std::string host;
        int remotePort = 0;
        int type = 0;
        bool hasLocal = false, hasHost = false, hasRemote = false, hasType = false;
        bool Complete() const { return hasLocal && hasHost && hasRemote && hasType; }
    };
    ForwardEntry *FirstIncompleteForward();
    bool StartSession();
    int RunDataPump(std::vector<BYTE> &buffer);
    void Deliver(const char *data, size_t len);

    // SshPrompter: questions and messages in the data stream.
    std::string AskText(const std::string &prompt, bool hide) override;
    void Report(bool fatal, const std::string &message) override;
    void WriteText(const std::string &text) override;
    void Trace(unsigned mask, const std::string &line) override;
    bool Aborted() const override { return m_bAborted; }
    void EchoText(const std::string &text);

    std::string m_strUser, m_strPassword, m_strTerminal = "ansi", m_str1505, m_strKey;
    LONG m_n1503 = 3, m_n1504 = 9, m_n1506 = 0;
    LONG m_nConnectTimeout = 30;   // seconds a blocking step of the key exchange or login may take
    int m_nSshLogLevel = 0;
    std::atomic<int> m_nCols{80}, m_nRows{24};
    std::atomic<bool> m_bResizePending{false};
    std::atomic<bool> m_bActive{false};
    ForwardEntry m_forwards[kForwardSlots];

    // Typed-answer collection (write thread only).
    enum InputState { InputIdle = 0, InputWaiting = 1 };
    InputState m_inputState = InputIdle;
    std::string m_typed;
    std::string m_typeAhead;   // typed after an answer's Enter, before the shell ran
    bool m_bEcho = true;
    bool m_bSkipLf = false;
    bool m_bAborted = false;
    bool m_bConnectedSent = false;

    std::unique_ptr<zelcom::SshSession> m_session;
    mutable std::mutex m_csSession;   // guards m_session for readers on other threads
};
