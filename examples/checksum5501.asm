; checksum5501.asm - a DB table of calibration constants closed by a
; checksum byte that the assembler computes, and the routine that checks
; a copy of the table in data memory on a ZEV5501
.DEVICE ZEV5501

K0      EQU     12H             ; the calibration constants
K1      EQU     34H
K2      EQU     56H
K3      EQU     78H
K4      EQU     9AH
BUF     EQU     10H             ; copy of the table in data memory
SIZE    EQU     6               ; five constants and the checksum
OK      EQU     0               ; port G bit set when the sum is right

START:  LD      SP,#2FH
        SBIT    OK,PORTGC
        RBIT    OK,PORTGD
        LD      X,#BUF          ; sum the copy: A = BUF[0] + ... + BUF[5]
        CLR     A
SUM:    ADD     A,[X]
        INC     X
        IFLT    X,#BUF+SIZE
        JP      SUM
        IFEQ    A,#0            ; the checksum makes the total 0
        SBIT    OK,PORTGD
HALT1:  JP      HALT1

TABLE:  DB      K0,K1,K2,K3,K4
CHECK:  DB      LOW (0-(K0+K1+K2+K3+K4))
        DW      TABLE           ; where the table lies

        END
