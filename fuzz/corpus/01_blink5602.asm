; blink5602.asm - toggles bit 0 of port G on a ZEV5602 with a delay loop
.DEVICE ZEV5602

COUNT   EQU     20H             ; delay counter in data memory
LED     EQU     0               ; port G bit that drives the LED

START:  LD      SP,#6FH         ; stack below the registers
        SBIT    LED,PORTGC      ; LED pin is an output
LOOP:   SBIT    LED,PORTGD      ; LED on
        JSR     DELAY
        RBIT    LED,PORTGD      ; LED off
        JSR     DELAY
        JMP     LOOP

DELAY:  LD      COUNT,#0FFH
WAIT:   DEC     COUNT
        IFEQ    COUNT,#0
        RET
        JP      WAIT

        END
