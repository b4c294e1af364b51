; blink5501.asm - toggles bit 3 of port G on a ZEV5501 with a two-level
; delay loop; bit 4 of port G selects a slow or a fast rate
.DEVICE ZEV5501

OUTER   EQU     20H             ; outer delay counter
INNER   EQU     21H             ; inner delay counter
LED     EQU     3               ; output bit
RATE    EQU     4               ; input bit: 1 = slow

        ORG     0C00H
START:  LD      SP,#2FH         ; stack in data memory
        SBIT    LED,PORTGC      ; LED pin is an output
        RBIT    RATE,PORTGC     ; rate pin is an input
TOGGLE: IFBIT   LED,PORTGD      ; LED on?
        JP      OFF
        SBIT    LED,PORTGD      ; no: switch it on
        JP      WAIT
OFF:    RBIT    LED,PORTGD      ; yes: switch it off
WAIT:   LD      OUTER,#10
        IFBIT   RATE,PORTGP     ; slow rate selected?
        LD      OUTER,#40
DLY1:   CLR     A
        ST      A,INNER
DLY2:   DEC     INNER           ; 256 passes of the inner loop
        IFNE    A,INNER
        JP      DLY2
        DEC     OUTER
        IFNE    A,OUTER
        JP      DLY1
        JMP     TOGGLE

        END
