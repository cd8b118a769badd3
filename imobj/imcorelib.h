// The core library module (internal). CCoreInit registers one instance as module 3.
#pragma once

#include "imobj/imcorelib_i.h"

class IMOBJ_LOCAL CImCoreLib : public IImCoreLib {
public:
    CImCoreLib() = default;
    CImCoreLib(const CImCoreLib&) = delete;
    CImCoreLib& operator=(const CImCoreLib&) = delete;

    CImObj NewEmptyObj() override;
    CImObj NewInt64(unsigned long long value) override;
    void SetHostData(int a, int b) override;
    int GetHostData0() override { return m_hostData[0]; }
    int GetHostData1() override { return m_hostData[1]; }

protected:
    ~CImCoreLib() = default;

private:
    int m_hostData[2] = {0, 0};  // the host's own values; the library never reads them
};
