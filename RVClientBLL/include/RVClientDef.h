#pragma once
// Values shared by the editor and the engine protocol.

namespace RVClient {

// The host id under which an engine is found and started; the editor uses 1.
// Of type int, so that a host id out of range is a value, not undefined.
enum PRODUCT_ID : int {
    PRODUCT_ID_NONE = 0,
    PRODUCT_ID_RAVLIN = 1,
    PRODUCT_ID_PELNOR = 2,
    PRODUCT_ID_TISKAR = 3,
    PRODUCT_ID_HALVEXA = 4,
    PRODUCT_ID_SORNIK = 5,
    PRODUCT_ID_VALPINE = 6,
    PRODUCT_ID_KELDERIN = 7,
};

// Run status of a script as the editor sees it (field macro_status of a status notice).
enum RUNNING_STATUS {
    RUNNING_STATUS_RUNNING = 0,
    RUNNING_STATUS_STOPPED = 1,
    RUNNING_STATUS_PAUSED = 2,
};

// Kinds of encrypted script file the engine can write.
enum ENCRYPT_MACRO_TYPE {
    ENCRYPT_MACRO_TYPE_RVE = 0,
    ENCRYPT_MACRO_TYPE_RVN = 1,
    ENCRYPT_MACRO_TYPE_TKE = 2,
    ENCRYPT_MACRO_TYPE_SNE = 3,
};

}  // namespace RVClient
