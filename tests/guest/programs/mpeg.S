# Imports of the movie programs.
# NID: the first four bytes of the SHA-1 of the function name, read little-endian.
#include "stubs.inc"

    IMPORT_LIB sceMpeg, 19
    IMPORT_FUNC 0x682A619B, sceMpegInit
    IMPORT_FUNC 0xC132E22F, sceMpegQueryMemSize
    IMPORT_FUNC 0xD7A29F46, sceMpegRingbufferQueryMemSize
    IMPORT_FUNC_STACK 0x37295ED8, sceMpegRingbufferConstruct
    IMPORT_FUNC 0x13407F13, sceMpegRingbufferDestruct
    IMPORT_FUNC 0xB5F6DC87, sceMpegRingbufferAvailableSize
    IMPORT_FUNC 0xB240A59E, sceMpegRingbufferPut
    IMPORT_FUNC_STACK 0xD8C5F121, sceMpegCreate
    IMPORT_FUNC 0x606A4649, sceMpegDelete
    IMPORT_FUNC 0x21FF80E4, sceMpegQueryStreamOffset
    IMPORT_FUNC 0x611E9E11, sceMpegQueryStreamSize
    IMPORT_FUNC 0x42560F23, sceMpegRegistStream
    IMPORT_FUNC 0xA780CF7E, sceMpegMallocAvcEsBuf
    IMPORT_FUNC 0x167AFD9E, sceMpegInitAu
    IMPORT_FUNC 0xFE246728, sceMpegGetAvcAu
    IMPORT_FUNC 0xE1CE83A7, sceMpegGetAtracAu
    IMPORT_FUNC 0x800C44DF, sceMpegAtracDecode
    IMPORT_FUNC 0xA11C7026, sceMpegAvcDecodeMode
    IMPORT_FUNC_STACK 0x0E3C2E9D, sceMpegAvcDecode

    IMPORT_LIB scePsmf, 5
    IMPORT_FUNC 0xC22C8327, scePsmfSetPsmf
    IMPORT_FUNC 0xE1283895, scePsmfGetPsmfVersion
    IMPORT_FUNC 0xEAED89CD, scePsmfGetNumberOfStreams
    IMPORT_FUNC 0x4BC9BDE0, scePsmfSpecifyStream
    IMPORT_FUNC 0x0BA514E5, scePsmfGetVideoInfo
